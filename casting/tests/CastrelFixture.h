// The casting controller against the local Movari service and its push
// channel: a private main queue on a manual clock (service replies are
// pumped, timers move only when the test advances the clock), the real
// windows on the offscreen platform, and a recording capture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <thread>

#include "casting/QVCastrel.h"
#include "foundation/dispatch/MainQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"

namespace vx::test {

// One QApplication for the test process, never destroyed: tearing it down
// from the exit handlers would run after the input devices the synthetic
// events created are gone.
inline QApplication& castingApp() {
  static int argc = 1;
  static char name[] = "vx_casting_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct CaptureLog {
  std::vector<CaptureSpec> started;
  int stops = 0;
  int running = 0;
  QVResult nextStart = kQVSuccess;
};

class RecordingCapture final : public CaptureSession {
 public:
  RecordingCapture(CaptureLog& log, CaptureSpec spec) : log_(log), spec_(std::move(spec)) {}
  ~RecordingCapture() override {
    if (live_) --log_.running;
  }
  QVResult start() override {
    if (log_.nextStart != kQVSuccess) return log_.nextStart;
    log_.started.push_back(spec_);
    ++log_.running;
    live_ = true;
    return kQVSuccess;
  }
  void stop() override {
    ++log_.stops;
    if (live_) --log_.running;
    live_ = false;
  }

 private:
  CaptureLog& log_;
  CaptureSpec spec_;
  bool live_ = false;
};

class CastrelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    castingApp();
    movari::local::ServiceOptions options;
    options.clientID = "k7rm2pq9xw3bt5hv8ncj";
    options.clientSecret = "p3ke8wz0rdn6qy2hu5tmc9fa1xg7vbs4";
    service_ = std::make_unique<movari::local::LocalService>(options);
    ASSERT_TRUE(service_->start());
    clock_ = std::make_unique<ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(service_->nowMs())));
    main_ = std::make_unique<MainQueue>(*clock_);
    main_->bindToCurrentThread();
    ServiceConfig config = ServiceConfig::forService(service_->baseURL(), service_->httpsBaseURL());
    config.caFile = service_->caCertPath();
    api_ = std::make_unique<MovariAPIClient>(config, main_.get());
    api_->setClientType(4);
    alice_ = service_->addAccount("alice", "pw-alice");
    bob_ = service_->addAccount("bob", "pw-bob");
    ASSERT_EQ(api_->loginWithName("alice", "pw-alice", "ALL", std::nullopt), kQVSuccess);
    api_->setUserID(alice_);
    push_ = std::make_unique<MovariPushAPIClient>(*api_, config.pushURL, *main_);

    QVCastrel::Dependencies d;
    d.api = api_.get();
    d.push = push_.get();
    d.mainQueue = main_.get();
    d.clock = clock_.get();
    d.stream = CastingStreamSettings{"rtsp://127.0.0.1:1935/live/", "movari", "Tvbk8265"};
    d.makeCapture = [this](const CaptureSpec& spec) {
      return std::make_unique<RecordingCapture>(captures_, spec);
    };
    d.notify = [this](const std::string& title, const std::string& message) {
      EXPECT_EQ(title, "Brisova");
      notes_.push_back(message);
    };
    d.animate = animate_;
    castrel_ = std::make_unique<QVCastrel>(std::move(d));
  }

  void TearDown() override {
    castrel_.reset();
    pump([] { return false; }, std::chrono::milliseconds(20));
    push_.reset();
    api_.reset();
    if (service_) service_->stop();
    main_.reset();
  }

  // Runs the main queue and Qt's events until `done` or `timeout`.
  bool pump(const std::function<bool()>& done,
            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      main_->drain();
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Moves the controller's clock (and the service's) and runs what fell due.
  void advance(std::chrono::seconds by) {
    service_->advanceTime(by.count());
    clock_->advance(by);
    main_->drain();
    QCoreApplication::processEvents();
  }

  // Recorded casting requests: the "action" of each 14000 request, and the
  // paths of share requests.
  std::vector<std::string> castActions() const {
    std::vector<std::string> out;
    for (const auto& r : service_->requests()) {
      auto t = r.headers.find("t");
      if (t == r.headers.end() || t->second != "14000") continue;
      auto j = nlohmann::json::parse(r.form.at("demo"), nullptr, false);
      out.push_back(j.value("action", ""));
    }
    return out;
  }
  int countPath(const std::string& path) const {
    int n = 0;
    for (const auto& r : service_->requests()) n += r.path == path;
    return n;
  }
  std::string lastInvitedStream() const { return lastInvitation("streamId"); }
  std::string lastInvitedUsers() const { return lastInvitation("hid"); }
  std::string lastInvitation(const char* field) const {
    std::string value;
    for (const auto& r : service_->requests()) {
      if (r.path == "/share/InviteDemo.do") value = r.form.at(field);
    }
    return value;
  }

  void typeNumber(const QString& number) {
    QLineEdit* field = castrel_->inputWindow()->inputField();
    field->setText(number);
    key(field, Qt::Key_Return, "\r");
  }

  // A click (press and release) sent straight to the widget.
  static void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    }
  }

  // A key stroke sent straight to the widget (unhandled keys travel up to
  // its parents, as typed keys do).
  static void key(QWidget* w, Qt::Key k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
  }

  static void answer(QMessageBox* box, const QString& button) {
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) {
        b->click();
        return;
      }
    }
    FAIL() << "no button " << button.toStdString();
  }

  bool noted(const std::string& text) const {
    return std::find(notes_.begin(), notes_.end(), text) != notes_.end();
  }

  std::unique_ptr<movari::local::LocalService> service_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<MainQueue> main_;
  std::unique_ptr<MovariAPIClient> api_;
  std::unique_ptr<MovariPushAPIClient> push_;
  std::unique_ptr<QVCastrel> castrel_;
  // The windows' animations run (a fixture sets it before SetUp()); off,
  // they end at once.
  bool animate_ = false;
  CaptureLog captures_;
  std::vector<std::string> notes_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace vx::test
