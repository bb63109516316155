// Pictures of the preferences window's three panes and its two sheets on
// the X server of the test environment (Xvfb, the xcb platform), saved as
// PNG files to $VX_TEST_ARTIFACTS (else <build>/test-artifacts/) for a
// person to look at. The sheets are also taken on a display of their own
// with a window manager (openbox), framed as on a desktop, the proxy sheet
// showing what it says about a refused port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>

#include "app/ViewControllers/Settings/LimitSpeedWindowController.h"
#include "app/ViewControllers/Settings/ProxyWindowController.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"

extern char** environ;

namespace vx::testing {
namespace {

QString artifactsDir() {
  const char* env = std::getenv("VX_TEST_ARTIFACTS");
  QString dir =
      env && *env ? QString::fromUtf8(env) : QStringLiteral(VX_BINARY_DIR "/test-artifacts");
  QDir().mkpath(dir);
  return dir;
}

class SettingsScreenshotsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X display of with-test-env.sh";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    SettingsFixture::SetUp();
  }
  void save(QWidget* w, const char* name) {
    pumpUntil([] { return false; }, 300);  // let the window paint
    QImage image = w->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name;
    QString path = artifactsDir() + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // Something was drawn: more than one colour in the picture.
    QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 4) {
      for (int x = 0; x < image.width() && !varied; x += 4) varied = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << name;
  }
};

TEST_F(SettingsScreenshotsTest, PanesAndSheets) {
  store_->setGlobalSetting("isLanSync", "1");
  auto& w = openWindow();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  save(&w, "preferences-general");
  w.accountToolbarItem->trigger();
  save(&w, "preferences-account");
  w.advanceToolbarItem->trigger();
  save(&w, "preferences-advanced");

  w.limitBandwidth();
  w.limitSpeedWC()->downloadSpeedMatrix->button(1)->click();
  save(w.limitSpeedWC(), "sheet-bandwidth");
  w.limitSpeedWC()->reject();

  w.useProxy();
  w.proxyWC()->proxyMainTypeMatrix->button(2)->click();
  w.proxyWC()->proxyServerIPTextField->setText("proxy.example.com");
  save(w.proxyWC(), "sheet-proxy");
  w.proxyWC()->reject();

  w.accountToolbarItem->trigger();
  w.unlink();
  save(w.currentAlert(), "alert-logout");
  pressAlert(false);
}

// A program started without a shell, ended by its pid.
class Child {
 public:
  bool start(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    return pid_ > 0;
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = 0;
};

// Runs a program to its end with its output dropped; true on exit 0.
bool runQuietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A private Xvfb display with openbox on it; the fixture's QApplication is
// made after DISPLAY points there (each case runs in a process of its own).
class FramedSheetsTest : public SettingsFixture {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X display of with-test-env.sh";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const bool started = xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"},
                                     &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (started && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const bool wm = openbox_.start({"openbox", "--sm-disable"}, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (!wm) GTEST_SKIP() << "openbox is not installed";
    // Windows made before the window manager runs may stay unframed: wait
    // until it has announced itself on the root window.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      ready =
          runQuietly({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"});
      if (!ready) ::usleep(50 * 1000);
    }
    ASSERT_TRUE(ready) << "openbox did not come up";
    SettingsFixture::SetUp();
  }

  // Waits until the window manager has framed `w`, then saves the screen
  // area of the frame.
  void saveFramed(QWidget* w, const char* name) {
    EXPECT_TRUE(pumpUntil([&] { return w->frameGeometry().size() != w->geometry().size(); }, 5000))
        << name << ": no frame from the window manager";
    pumpUntil([] { return false; }, 500);  // let the frame and the sheet paint
    const QRect frame = w->frameGeometry();
    QImage image =
        w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(image.isNull()) << name;
    const QString path = artifactsDir() + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }

  Child xvfb_;
  Child openbox_;
};

TEST_F(FramedSheetsTest, SheetsUnderAWindowManager) {
  auto& w = openWindow();
  ASSERT_EQ(QApplication::platformName(), "xcb");
  w.advanceToolbarItem->trigger();

  w.limitBandwidth();
  LimitSpeedWindowController* limits = w.limitSpeedWC();
  limits->downloadSpeedMatrix->button(1)->click();
  limits->uploadSpeedMatrix->button(2)->click();
  saveFramed(limits, "framed-sheet-bandwidth");
  limits->reject();

  w.useProxy();
  ProxyWindowController* proxy = w.proxyWC();
  proxy->proxyMainTypeMatrix->button(2)->click();
  proxy->proxyServerIPTextField->setText("proxy.example.com");
  proxy->proxyServerPortTextField->setText("65536");
  proxy->findChild<QPushButton*>("updateButton")->click();
  ASSERT_TRUE(proxy->isVisible());
  EXPECT_TRUE(proxy->proxyServerErrorLabel->isVisible());
  saveFramed(proxy, "framed-sheet-proxy-port-refused");
  proxy->reject();
}

}  // namespace
}  // namespace vx::testing
