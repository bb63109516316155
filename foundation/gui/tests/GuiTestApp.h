// One QApplication per test process (each test case runs as its own
// process), on the offscreen platform unless the environment picks another.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace vx::test {

inline QApplication& guiApp() {
  static int argc = 1;
  static char name[] = "vx_gui_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *app;
}

}  // namespace vx::test
