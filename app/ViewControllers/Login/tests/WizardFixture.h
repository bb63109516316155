// Fixture of the wizard and confirmation window tests: the local Movari
// service in-process, a client and a store of the test's own, a background
// pool for the blocking sign-in, a temp home folder, and helpers to answer
// the windows' alerts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ViewControllers/Login/LoginServices.h"
#include "app/ViewControllers/SelectSync/tests/UiTestSupport.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::test {

inline constexpr const char* kDemoName = "demo";
inline constexpr const char* kDemoPassword = "movari-demo-Pw7";

class WizardFixture : public vx::testing::ServiceFixture {
 protected:
  void SetUp() override {
    uiApp(onDisplay());
    ServiceFixture::SetUp();
    home_ = temp_.path() + "/home";
    std::filesystem::create_directories(home_);
    store_ = std::make_unique<DBAccessor>(temp_.file("movari.db"));
    ASSERT_EQ(store_->initDB([] {}), kQVSuccess);
    movari::local::AccountOptions options;
    options.displayName = "演示用户";
    demoID_ = service_->addAccount(kDemoName, kDemoPassword, options);
    ASSERT_NE(demoID_, 0);
  }
  void TearDown() override {
    pool_.shutdown();
    ServiceFixture::TearDown();
  }
  virtual bool onDisplay() const { return false; }

  LoginServices services() {
    LoginServices s;
    s.client = client_.get();
    s.store = store_.get();
    s.mainQueue = &mainQueue_;
    s.background = &pool_;
    s.homeDir = home_;
    s.chooseFolder = [this](QWidget* parent, const std::string& start) {
      chooserParent_ = parent;
      chooserStartedIn_ = start;
      return chosenFolder_;
    };
    return s;
  }

  // Pumps the main queue and Qt's events until `done` or 20 s.
  bool waitFor(const std::function<bool()>& done) {
    return mainQueue_.pumpUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        std::chrono::seconds(20));
  }

  // Presses the button titled `title` of an open message box.
  static bool press(QMessageBox* box, const QString& title) {
    if (!box) return false;
    for (auto* b : box->buttons()) {
      if (b->text() == title) {
        b->click();
        return true;
      }
    }
    return false;
  }

  // True when no log line so far contains `text`.
  bool neverLogged(const std::string& text) const { return !sink_->contains(text); }

  vx::testing::TempFolder temp_;
  std::string home_;
  std::unique_ptr<DBAccessor> store_;
  BackgroundPool pool_{2, "com.movari.test.background"};
  int64_t demoID_ = 0;
  std::optional<std::string> chosenFolder_;
  QWidget* chooserParent_ = nullptr;
  std::string chooserStartedIn_;
};

}  // namespace vx::test
