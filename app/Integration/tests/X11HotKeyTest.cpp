// The casting hot key grabbed on an X server (Xvfb): keys pressed through
// XTest reach the action, lock modifiers do not matter, a key held down
// fires once, and a new registration releases the old grab.
//
// Each test runs on an X server of its own: tests running beside it on the
// environment's display open menus, and an open menu grabs the keyboard,
// which takes the pressed keys away from any passive grab.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/Integration/KeyCodeUtil.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/Integration/X11HotKeyRegistry.h"
#include "casting/tests/PrivateXDisplay.h"

// Xlib's macros (Status, None, Bool) clash with Qt's names: included last.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#ifdef VX_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif
// clang-format on

namespace vx {
namespace {

QCoreApplication& coreApp() {
  static int argc = 1;
  static char name[] = "vx_integration_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A second X client: presses keys and probes grabs.
class OtherClient {
 public:
  // `displayName` empty: $DISPLAY.
  explicit OtherClient(const std::string& displayName = {})
      : display_(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str())) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

#ifdef VX_HAVE_XTEST
  void press(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, 0);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, 0);
    }
    XSync(display_, False);
  }
  // One key event as the keyboard would send it: `down` true presses.
  void key(KeySym k, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), down ? True : False, 0);
    XSync(display_, False);
  }
#endif

  // True when this client could grab the combination, i.e. nobody holds it.
  bool canGrab(KeySym key, unsigned int mods) {
    static bool failed;
    failed = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) failed = true;
      return 0;
    });
    Window root = DefaultRootWindow(display_);
    int code = XKeysymToKeycode(display_, key);
    XGrabKey(display_, code, mods, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XUngrabKey(display_, code, mods, root);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !failed;
  }

 private:
  Display* display_;
};

#ifdef VX_HAVE_XTEST
// Sets the server's key repeat to a 50 ms delay and a 20 ms interval for the
// life of the object, then puts the old rate back.
class FastAutoRepeat {
 public:
  explicit FastAutoRepeat(Display* display) : display_(display) {
    ok_ = XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_, &interval_) &&
          XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 50, 20);
    XSync(display_, False);
  }
  ~FastAutoRepeat() {
    if (ok_) XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_, interval_);
    XSync(display_, False);
  }
  bool ok() const { return ok_; }

 private:
  Display* display_;
  unsigned int delay_ = 0;
  unsigned int interval_ = 0;
  bool ok_ = false;
};
#endif

bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

class X11HotKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.start()) GTEST_SKIP() << "needs Xvfb";
    // The server's socket shows before it takes connections: wait until a
    // client gets in.
    for (int i = 0; i < 400; ++i) {
      other_ = std::make_unique<OtherClient>(server_.name());
      if (other_->ok()) break;
      other_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(other_) << "the test's X server takes no connection";
    coreApp();
    char tmpl[] = "/tmp/vx-hotkey.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    defaults_ = std::make_unique<UserDefaults>(dir_ + "/defaults.json");
    registry_ = std::make_unique<X11HotKeyRegistry>(server_.name());
    manager_ = std::make_unique<QVShortCutManager>(*defaults_, *registry_);
  }
  void TearDown() override {
    manager_.reset();
    registry_.reset();
    other_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  test::PrivateXDisplay server_;
  std::unique_ptr<OtherClient> other_;  // presses keys, probes grabs
  std::string dir_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<X11HotKeyRegistry> registry_;
  std::unique_ptr<QVShortCutManager> manager_;
};

TEST_F(X11HotKeyTest, PressingTheDefaultKeyOpensCasting) {
#ifndef VX_HAVE_XTEST
  GTEST_SKIP() << "needs libXtst to press keys";
#else
  OtherClient& other = *other_;
  int opened = 0;
  ASSERT_TRUE(manager_->registerDefaultDemoHotKeystroke([&] { ++opened; }));
  other.press({XK_Control_L, XK_F6});
  ASSERT_TRUE(pumpUntil([&] { return opened == 1; })) << "Ctrl+F6 did not arrive";
  // F6 alone, or with another modifier, is not the hot key.
  other.press({XK_F6});
  other.press({XK_Shift_L, XK_Control_L, XK_F6});
  // With Caps Lock on the hot key still works.
  other.press({XK_Caps_Lock});
  other.press({XK_Control_L, XK_F6});
  other.press({XK_Caps_Lock});
  EXPECT_TRUE(pumpUntil([&] { return opened == 2; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(opened, 2);
#endif
}

TEST_F(X11HotKeyTest, HeldKeyFiresOncePerPress) {
#ifndef VX_HAVE_XTEST
  GTEST_SKIP() << "needs libXtst to press keys";
#else
  OtherClient& other = *other_;
  QVShortCutManager& manager = *manager_;
  // The server repeats a held key by itself (a second XTest press of a key
  // already down is dropped); a short repeat delay keeps the test fast.
  FastAutoRepeat fast(other.display());
  ASSERT_TRUE(fast.ok());
  int opened = 0;
  bool reRegister = false;
  // Ctrl+F10. The action may register its own key again while it is held
  // (ungrabbing and grabbing it anew).
  std::function<void()> action = [&] {
    ++opened;
    if (reRegister) {
      EXPECT_TRUE(manager.registerDemoHotKeystroke(action, 0x6D, kModifierCommand));
    }
  };
  ASSERT_TRUE(manager.registerDemoHotKeystroke(action, 0x6D, kModifierCommand));
  struct Case {
    const char* what;
    int holdMs;  // how long F10 stays down in each round
    int rounds;  // separate press...release rounds
    bool reRegister;
  };
  const Case cases[] = {
      {"held: the server repeats the key many times", 300, 1, false},
      {"two separate short presses", 0, 2, false},
      {"held twice", 200, 2, false},
      {"held twice, the action registering its key again", 200, 2, true},
  };
  for (const Case& c : cases) {
    opened = 0;
    reRegister = c.reRegister;
    for (int r = 0; r < c.rounds; ++r) {
      other.key(XK_Control_L, true);
      other.key(XK_F10, true);
      QElapsedTimer held;
      held.start();
      while (held.elapsed() < c.holdMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      other.key(XK_F10, false);
      other.key(XK_Control_L, false);
      ASSERT_TRUE(pumpUntil([&] { return opened > r; })) << c.what;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(opened, c.rounds) << c.what;
  }
#endif
}

TEST_F(X11HotKeyTest, ReRegisteringLeavesOneGrab) {
  OtherClient& other = *other_;
  ASSERT_TRUE(other.canGrab(XK_F8, ControlMask));
  int opened = 0;
  ASSERT_TRUE(manager_->registerDemoHotKeystroke([&] { ++opened; }, 0x64, kModifierCommand));
  EXPECT_FALSE(other.canGrab(XK_F8, ControlMask)) << "Ctrl+F8 is held";
  EXPECT_FALSE(other.canGrab(XK_F8, ControlMask | LockMask)) << "also with Caps Lock";
  ASSERT_TRUE(manager_->registerDefaultDemoHotKeystroke([&] { ++opened; }));
  EXPECT_FALSE(other.canGrab(XK_F8, ControlMask)) << "the stored key is registered again";

  // Command-J (Ctrl+J here) replaces it: F8 is free again, J is held.
  ASSERT_TRUE(manager_->registerDemoHotKeystroke([&] { ++opened; }, 0x26, kModifierCommand));
  EXPECT_TRUE(other.canGrab(XK_F8, ControlMask));
  EXPECT_TRUE(other.canGrab(XK_F8, ControlMask | LockMask));
  EXPECT_FALSE(other.canGrab(XK_j, ControlMask));
#ifdef VX_HAVE_XTEST
  other.press({XK_Control_L, XK_j});
  EXPECT_TRUE(pumpUntil([&] { return opened == 1; }));
#endif
  // Dropping the registry releases everything.
  manager_.reset();
  registry_.reset();
  EXPECT_TRUE(other.canGrab(XK_j, ControlMask));
}

TEST_F(X11HotKeyTest, CombinationHeldElsewhereOrNoDisplayFails) {
  OtherClient& other = *other_;
  // Without modifiers nothing is registered, and that is not a failure.
  EXPECT_TRUE(registry_->registerHotKey(HotKey{"Castrel", 0x65, 0, [] {}}));
  EXPECT_TRUE(other.canGrab(XK_F9, 0));

  // Another program holds Ctrl+F9: refused, and nothing of ours stays.
  {
    X11HotKeyRegistry first(server_.name());
    ASSERT_TRUE(first.registerHotKey(HotKey{"other", 0x65, kModifierCommand, [] {}}));
    EXPECT_FALSE(registry_->registerHotKey(HotKey{"Castrel", 0x65, kModifierCommand, [] {}}));
  }
  EXPECT_TRUE(other.canGrab(XK_F9, ControlMask));
  EXPECT_TRUE(other.canGrab(XK_F9, ControlMask | LockMask));

  X11HotKeyRegistry noDisplay(":4711");
  EXPECT_FALSE(noDisplay.registerHotKey(HotKey{"Castrel", 97, kModifierCommand, [] {}}));
}

}  // namespace
}  // namespace vx
