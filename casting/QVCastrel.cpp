#include "casting/QVCastrel.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <chrono>
#include <set>

#include "casting/CastResultText.h"
#include "foundation/base/Log.h"
#include "foundation/dispatch/MainQueue.h"
#include "sdk/CastDateText.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"

namespace vx {

namespace {

constexpr int64_t kCastListenerOffset = 1000000000;
constexpr int64_t kCastResultSuccess = 60;
constexpr int64_t kCastScreenOnOtherDemo = 40008;
constexpr auto kPollInterval = std::chrono::seconds(5);
constexpr auto kShrinkDelay = std::chrono::seconds(2);
constexpr int64_t kShareGiveUpSeconds = 600;

bool isSuccess(QVResult code, const nlohmann::json& resultCode) {
  return code == kQVSuccess && resultCode.is_number_integer() &&
         resultCode.get<int64_t>() == kCastResultSuccess;
}

// Deletes a window controller later, on the queue, so a callback running
// inside one of its own event handlers can release it.
template <typename T>
void releaseLater(DispatchQueue& queue, std::unique_ptr<T>& owner) {
  if (!owner) return;
  std::shared_ptr<T> doomed(std::move(owner));
  queue.async([doomed] {});
}

}  // namespace

QVCastrel::QVCastrel(Dependencies deps) : deps_(std::move(deps)) {}

QVCastrel::~QVCastrel() {
  alive_.reset();
  if (capture_) capture_->stop();
  // A start still running finishes before the parts it uses go.
  starter_.shutdown();
  if (inputWC_) inputWC_->setDelegate(nullptr);
}

QVCastrel& QVCastrel::sharedCastrel() {
  static QVCastrel* castrel = [] {
    Dependencies d;
    d.api = &MovariAPIClient::sharedClient();
    d.push = &MovariPushAPIClient::desktopClient();
    d.mainQueue = &MainQueue::shared();
    d.clock = &Clock::system();
    d.stream = CastingStreamSettings::fromEnvironment();
    d.makeCapture = liveScreenFactory();
    return new QVCastrel(std::move(d));  // lives for the whole process
  }();
  return *castrel;
}

void QVCastrel::post(const std::string& message) {
  if (deps_.notify) deps_.notify(kCastNotifyTitle, message);
}

std::string QVCastrel::newStreamID() {
  const double seconds =
      std::chrono::duration<double>(deps_.clock->wallNow().time_since_epoch()).count();
  streamID_ = generateStreamID(deps_.api->userID(), seconds);
  return streamID_;
}

// ---- Entry points ---------------------------------------------------------

void QVCastrel::showInputWindow() { (void)toggleForType(0, {}); }

int32_t QVCastrel::startShareWithUsers(const std::vector<int64_t>& ids) {
  if (castrelStatus_ == 2) return 1;
  if (ids.empty()) return kQVInvalidArgument;
  if (question_) {
    // The user is answering a question already. A new one in its place
    // would put its own "共享" under a pointer that was about to press
    // something else, so the first question stands and this link goes.
    VXLogInfo("share link dropped: a share question is open");
    return 0;
  }
  // A link may name thousands of users: the question lists the first few
  // and keeps the whole list in its scrolled details, so it always fits on
  // the screen. Each user is named (and invited) once.
  constexpr size_t kUsersShown = 20;
  std::vector<std::string> texts;
  std::set<int64_t> seen;
  std::string joined;
  std::string all;
  for (int64_t id : ids) {
    if (id <= 0) return kQVInvalidArgument;
    if (!seen.insert(id).second) continue;
    texts.push_back(std::to_string(id));
    if (texts.size() <= kUsersShown) joined += (joined.empty() ? "" : ", ") + texts.back();
    all += (all.empty() ? "" : "\n") + texts.back();
  }
  if (texts.size() > kUsersShown) {
    joined += ", … (" + std::to_string(texts.size()) + ")";
  }
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(kCastSwitchMessage),
                              QString::fromUtf8(kCastShareQuestion));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setInformativeText(QString::fromStdString(stringWithFormat(kCastShareUsers, joined)));
  if (texts.size() > kUsersShown) box->setDetailedText(QString::fromStdString(all));
  QPushButton* accept =
      box->addButton(QString::fromUtf8(kCastShareAccept), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QString::fromUtf8(kCancelString), QMessageBox::RejectRole);
  // Sharing the desktop takes a deliberate click: Return and Esc both
  // cancel, and the keyboard focus starts on the cancel button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  std::weak_ptr<bool> alive = alive_;
  QObject::connect(box, &QMessageBox::finished, box, [this, alive, box, accept, texts](int) {
    if (alive.expired() || box->clickedButton() != accept) return;
    (void)startForType(1, texts);
  });
  question_ = box;
  box->open();
  cancel->setFocus();
  return 0;
}

int32_t QVCastrel::toggleForType(uint32_t type, const std::vector<std::string>& quenbyIDs) {
  const int32_t r = startForType(type, quenbyIDs);
  if (r == 1 && castrelCloseWC_) castrelCloseWC_->showCloseWindow();
  return r;
}

int32_t QVCastrel::startForType(uint32_t type, const std::vector<std::string>& quenbyIDs) {
  if (castrelStatus_ == 2) return 1;
  if (castrelStatus_ == 1) {
    tempType_ = type;
    tempQuenbyIDs_ = quenbyIDs;
    if (alert_) return 0;  // one alert at a time; it answers the latest request
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(kCastSwitchMessage),
                                QString::fromUtf8(kCastSwitchMessage));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QString::fromUtf8(kCastSwitchInformative));
    QPushButton* ok = box->addButton(QString::fromUtf8(kConfirmString), QMessageBox::AcceptRole);
    box->addButton(QString::fromUtf8(kCancelString), QMessageBox::RejectRole);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(box, &QMessageBox::finished, box, [this, alive, box, ok](int) {
      if (!alive.expired()) sheetDidEnd(box->clickedButton() == ok ? 1 : 0);
    });
    alert_ = box;
    box->open();
    return 0;
  }
  currentCastrelType_ = type;
  if (type == 0) {
    beginScreenNumberCast();
  } else if (type == 1) {
    castrelStatus_ = 1;
    quenbyIDs_ = quenbyIDs;
    shareDemoWithStreamID(newStreamID());
  }
  return 0;
}

void QVCastrel::sheetDidEnd(int returnCode) {
  alert_ = nullptr;
  if (returnCode != 1) return;
  // The old share is closed whether it still waits (1) or a viewer joined
  // while the alert was open (2): it must not keep streaming the desktop.
  if (currentCastrelType_ == 1 && castrelStatus_ != 0) closeShareScreen();
  currentCastrelType_ = tempType_;
  if (tempType_ == 0) {
    beginScreenNumberCast();
  } else if (tempType_ == 1) {
    castrelStatus_ = 1;
    quenbyIDs_ = tempQuenbyIDs_;
    shareDemoWithStreamID(newStreamID());
  }
}

// ---- Mode 0: a screen number ----------------------------------------------

void QVCastrel::beginScreenNumberCast() {
  castrelStatus_ = 2;
  ++attempt_;
  if (!inputWC_) {
    inputWC_ = std::make_unique<QVCastrelWindowController>(*deps_.mainQueue, deps_.animate);
    inputWC_->setDelegate(this);
  }
  inputWC_->showWindow();
}

void QVCastrel::castrelWindowControllerDidEnterScreenNumber(QVCastrelWindowController*,
                                                            const std::string& number) {
  currentScreenNumber_ = number;
  if (castrelStatus_ == 0) {
    // The earlier attempt ended (its capture could not start); this is a
    // new one.
    currentCastrelType_ = 0;
    castrelStatus_ = 2;
    ++attempt_;
  }
  if (currentDemo_) {
    connectClientWithOccupy(false);
  } else if (demoCreationAttempt_ != attempt_) {
    createDemo();
  }
  // While a demo is being made, a further Return makes no second demo: the
  // listen request that follows the creation takes the number typed last.
}

void QVCastrel::createDemo() {
  const std::string streamID = newStreamID();
  Demo demo;
  demo.action = "createDemo";
  demo.demoType = "desktop";
  demo.demoOwner = deps_.api->userID();
  demo.desktopInfo = "{streamID:'" + streamID + "'}";
  VXLogInfo("create demo owner:%lld %@", demo.demoOwner, streamID);
  std::weak_ptr<bool> alive = alive_;
  const uint64_t attempt = attempt_;
  demoCreationAttempt_ = attempt_;
  deps_.api->demoService(
      demo.demoOwner, demo, false,
      [this, alive, attempt, streamID](QVResult code, const nlohmann::json& resultCode,
                                       std::optional<Demo> created) {
        if (alive.expired()) return;
        const bool ok = isSuccess(code, resultCode) && created && created->demoId;
        if (attempt == attempt_) demoCreationAttempt_ = 0;
        if (attempt != attempt_) {
          // The user gave up on this cast meanwhile: the demo made for it
          // is closed again and nothing starts.
          if (ok) sendCloseDemo(*created);
          return;
        }
        if (!ok) {
          currentDemo_.reset();
          if (inputWC_) {
            inputWC_->showErrorMsg(QString::fromStdString(resultCodeMsg(
                                       code == kQVSuccess ? resultCode : nlohmann::json())),
                                   false);
          }
          return;
        }
        currentDemo_ = *created;
        demoStreamID_ = streamID;
        registerPushWithDemoId(std::strtoll(created->demoId->c_str(), nullptr, 10));
        if (currentCastrelType_ == 0) {
          // The screen is asked first; the capture starts once it accepted.
          connectClientWithOccupy(false);
        } else {
          shareDemoWithStreamID(streamID);
        }
      });
}

void QVCastrel::connectClientWithOccupy(bool occupy) {
  if (!currentDemo_) return;
  currentDemo_->action = occupy ? "occupyDemoSession" : "connectDemoListen";
  currentDemo_->listenId = currentScreenNumber_;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t attempt = attempt_;
  deps_.api->demoService(
      deps_.api->userID(), *currentDemo_, false,
      [this, alive, attempt, occupy](QVResult code, const nlohmann::json& resultCode,
                                     std::optional<Demo>) {
        if (alive.expired() || attempt != attempt_) return;
        if (isSuccess(code, resultCode)) {
          VXLogInfo("connect %@", currentDemo_ && currentDemo_->listenId ? *currentDemo_->listenId
                                                                         : std::string());
          startScreenNumberCapture(attempt);
          return;
        }
        const bool busy = code == kQVSuccess && resultCode.is_number_integer() &&
                          resultCode.get<int64_t>() == kCastScreenOnOtherDemo;
        if (busy && !occupy) {
          VXLogInfo("occupy screen:%@", currentScreenNumber_);
          connectClientWithOccupy(true);
          return;
        }
        const std::string text = resultCodeMsg(code == kQVSuccess ? resultCode : nlohmann::json());
        // No screen shows this demo now: nothing of the desktop may leave
        // the computer, not even from a capture an earlier number started.
        stopCapture();
        if (inputWC_) inputWC_->showErrorMsg(QString::fromStdString(text), false);
        VXLogInfo("connect failed, close server %@", text);
      });
}

void QVCastrel::startScreenNumberCapture(uint64_t attempt) {
  // A further Return on the same number: its capture already runs, or is
  // starting and goes live when it has started.
  if (capture_ && captureStreamID_ == demoStreamID_) return;
  startRecordScreen(demoStreamID_, [this, attempt](bool started) {
    if (attempt != attempt_) return;  // the cast ended meanwhile
    if (!started) {
      closeCurrentDemo();
      if (inputWC_) inputWC_->showErrorMsg(QString::fromUtf8(kCastCaptureFailed), false);
      return;
    }
    post(kCastLive);
    std::weak_ptr<bool> alive = alive_;
    deps_.mainQueue->after(kShrinkDelay, [this, alive, attempt] {
      // A later number the service refused stopped the capture: the
      // window stays, showing why.
      if (alive.expired() || attempt != attempt_ || !capture_ || !inputWC_) return;
      inputWC_->closeInputWindow();
    });
  });
}

void QVCastrel::castrelWindowControllerDidHideInputWindow(QVCastrelWindowController*,
                                                          bool willShowCloseWindow) {
  if (willShowCloseWindow && castrelStatus_ == 2) initAndShowCloseWindw();
}

void QVCastrel::castrelWindowControllerDidCloseWindow(QVCastrelWindowController*) {
  closeCurrentDemo();
  if (inputWC_) {
    inputWC_->setDelegate(nullptr);
    releaseLater(*deps_.mainQueue, inputWC_);
  }
  castrelStatus_ = 0;
}

// ---- Mode 1: a desktop share -----------------------------------------------

void QVCastrel::shareDemoWithStreamID(const std::string& streamID) {
  std::string joined;
  for (const auto& id : quenbyIDs_) joined += (joined.empty() ? "" : "|") + id;
  VXLogInfo("share screen to:%@", joined);
  const QVResult r = deps_.api->inviteDemoWithStreamID(streamID, quenbyIDs_);
  if (r != kQVSuccess) {
    // Nobody was invited: back to idle, and the user learns why.
    castrelStatus_ = 0;
    post(getErrorDescription(r));
    return;
  }
  post(kCastShareOffered);
  ++share_;
  checkSharedStreamIDStatus(streamID, share_);
}

void QVCastrel::checkSharedStreamIDStatus(const std::string& streamID, uint64_t share) {
  if (share != share_ || castrelStatus_ == 0 || currentCastrelType_ != 1) return;
  std::weak_ptr<bool> alive = alive_;
  deps_.api->checkSharedDemoStatusWithStreamID(
      streamID, [this, alive, streamID, share](QVResult code, const nlohmann::json& result) {
        if (alive.expired()) return;
        handleShareStatus(streamID, share, code, result);
      });
}

void QVCastrel::handleShareStatus(const std::string& streamID, uint64_t share, int32_t code,
                                  const nlohmann::json& result) {
  if (share != share_ || castrelStatus_ == 0 || currentCastrelType_ != 1) return;
  // The service answered with an error code of its own: polling ends and
  // the share keeps its status. A lost or unreadable reply (a negative code,
  // or 9000) carries no result: the share is closed.
  if (code > 0 && code != kQVServerUnavailable) return;
  if (!result.is_object()) {
    closeShareScreen();
    return;
  }
  if (code != kQVSuccess) return;
  std::weak_ptr<bool> alive = alive_;
  auto again = [this, alive, streamID, share] {
    deps_.mainQueue->after(kPollInterval, [this, alive, streamID, share] {
      if (!alive.expired()) checkSharedStreamIDStatus(streamID, share);
    });
  };
  const auto status = result.find("status");
  if (status != result.end() && status->is_number_integer() && status->get<int64_t>() == 1) {
    // Only a capture of this very stream counts as this share's.
    if (!capture_ || captureStreamID_ != streamID) {
      startRecordScreen(streamID, [this, share](bool started) {
        if (started || share != share_) return;
        closeShareScreen();
        post(kCastCaptureFailed);
      });
    }
    initAndShowCloseWindw();
    again();
    return;
  }
  std::optional<Date> started;
  if (auto t = result.find("startTime"); t != result.end() && t->is_string()) {
    started = castDateFromText(t->get<std::string>());
  }
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(deps_.clock->wallNow());
  if (!started || now - *started > std::chrono::seconds(kShareGiveUpSeconds)) return;
  again();
}

std::string QVCastrel::getErrorDescription(QVResult code) {
  return MovariAPIClient::getErrorDescription(code);
}

// ---- Capture, push, stopping -----------------------------------------------

void QVCastrel::startRecordScreen(const std::string& streamID, std::function<void(bool)> done) {
  castrelStatus_ = 2;
  stopCapture();
  CaptureSpec spec;
  spec.streamUrl = deps_.stream.streamAddress(streamID);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    const double dpr = s->devicePixelRatio();
    spec.width = g.width();
    spec.height = g.height();
    spec.scale = dpr;
    spec.areaX = static_cast<int>(g.x() * dpr);
    spec.areaY = static_cast<int>(g.y() * dpr);
    spec.areaWidth = static_cast<int>(g.width() * dpr);
    spec.areaHeight = static_cast<int>(g.height() * dpr);
  }
  std::shared_ptr<CaptureSession> capture;
  if (deps_.makeCapture) capture = deps_.makeCapture(spec);
  if (!capture) {
    VXLogError("capture could not be made");
    deps_.mainQueue->async([alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
      if (!alive.expired()) done(false);
    });
    return;
  }
  capture_ = capture;
  captureStreamID_ = streamID;
  // Connecting to the receiver and opening the encoder take a while (up to
  // the connection time-out): they run on the starter queue, and the result
  // comes back to this thread. A capture stopped meanwhile is no longer
  // capture_ and its result is dropped.
  starter_.async([this, capture, alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
    const QVResult r = capture->start();
    deps_.mainQueue->async([this, capture, alive, r, done = std::move(done)] {
      if (alive.expired() || capture_ != capture) return;
      if (r != kQVSuccess) {
        VXLogError("capture could not start: %d", r);
        stopCapture();
      }
      done(r == kQVSuccess);
    });
  });
}

void QVCastrel::stopCapture() {
  captureStreamID_.clear();
  if (!capture_) return;
  // Only raises the stop flag; the capture ends its stream and is freed on
  // its own queues (CaptureSession), never making this thread wait.
  capture_->stop();
  capture_.reset();
}

void QVCastrel::registerPushWithDemoId(int64_t demoId) {
  MovariPushAPIClient& push = *deps_.push;
  push.initWithUserID(demoId + kCastListenerOffset, std::nullopt);
  push.setDemoCompletionBlock([](const Demo& demo) {
    if (demo.action == "createDemoSessionSuccess") {
      VXLogInfo("Create Demo Success");
    } else if (demo.action == "closeDemoSessionSuccess") {
      VXLogInfo("push tell me close demo: close demo");
    }
  });
}

void QVCastrel::unregisterPush() { deps_.push->stopListen(); }

void QVCastrel::initAndShowCloseWindw() {
  if (!castrelCloseWC_) {
    castrelCloseWC_ =
        std::make_unique<QVCastrelCloseWindowController>(*deps_.mainQueue, deps_.animate);
    std::weak_ptr<bool> alive = alive_;
    castrelCloseWC_->setCastrelCloseWindowClickedBlock([this, alive] {
      if (!alive.expired()) closeWindowDidClick();
    });
  }
  castrelCloseWC_->showWindow();
}

void QVCastrel::closeWindowDidClick() {
  if (currentCastrelType_ == 1) {
    closeShareScreen();
  } else {
    closeCurrentDemo();
    post(kCastClosed);
  }
}

void QVCastrel::closeShareScreen() {
  castrelStatus_ = 0;
  ++share_;
  if (castrelCloseWC_) {
    castrelCloseWC_->orderOut();
    releaseLater(*deps_.mainQueue, castrelCloseWC_);
  }
  stopCapture();
  post(kCastClosed);
}

void QVCastrel::sendCloseDemo(Demo demo) {
  demo.action = "closeDemo";
  deps_.api->demoService(deps_.api->userID(), demo, false,
                         [demoId = demo.demoId.value_or("")](
                             QVResult code, const nlohmann::json& resultCode, std::optional<Demo>) {
                           if (code == kQVSuccess) {
                             VXLogInfo("关闭demo:%@", demoId);
                           } else {
                             VXLogInfo("%@", resultCodeMsg(resultCode));
                           }
                         });
}

void QVCastrel::closeCurrentDemo() {
  castrelStatus_ = 0;
  ++attempt_;
  if (castrelCloseWC_) {
    castrelCloseWC_->orderOut();
    releaseLater(*deps_.mainQueue, castrelCloseWC_);
  }
  stopCapture();
  unregisterPush();
  if (currentDemo_) {
    sendCloseDemo(*currentDemo_);
    currentDemo_.reset();
  }
  demoStreamID_.clear();
}

}  // namespace vx
