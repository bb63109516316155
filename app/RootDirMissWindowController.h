// The panel shown when the root folder has been moved away or deleted: it
// explains the two ways out and ends with 0 (quit; the user puts the folder
// back and starts again) or 1 (log in again, choosing a new folder).
//
// The "退出" button ends it at once; "重新登录" and the window's close
// button ask first (alerts through UserAlerts): "确定" ends the panel, "取消"
// leaves it open. `ended` runs once, after the panel has closed.
//
// Threading: main thread. The panel deletes itself when it ends.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "app/UserAlerts.h"
#include "app/ViewControllers/Login/RootDirMissTexts.h"

class QLabel;
class QPushButton;

namespace vx {

inline constexpr const char* kQuitConfirmTitleString = "\n您确定退出Brisova吗？";
inline constexpr const char* kRelinkConfirmTitleString = "您确定要重新登录Brisova吗？";
inline constexpr const char* kRelinkConfirmBodyString = "\nBrisova会重新启动并引导您完成登录流程";

class RootDirMissWindowController final : public QDialog {
  Q_OBJECT
 public:
  RootDirMissWindowController(const std::string& rootDir, UserAlerts& alerts,
                              std::function<void(int32_t)> ended, QWidget* parent = nullptr);

  void quitClicked();
  void relinkClicked();

  QLabel* rootDirMissTitleTextField() const { return title_; }
  QLabel* rootDirMissBodyTextField() const { return body_; }
  QPushButton* quitButton() const { return quitButton_; }
  QPushButton* relinkButton() const { return relinkButton_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void endWith(int32_t code);

  UserAlerts& alerts_;
  std::function<void(int32_t)> ended_;
  QLabel* title_;
  QLabel* body_;
  QPushButton* quitButton_;
  QPushButton* relinkButton_;
  bool ending_ = false;
};

}  // namespace vx
