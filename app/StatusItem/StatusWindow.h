// The status item as a small window, for desktops where no tray host runs
// (neither a StatusNotifierItem host nor an XEmbed tray): it shows the
// state image, the tooltip text and a button that opens the same status
// menu the tray item offers, with a line that says why it is there.
//
// Closing the window from its title bar only minimises it: it is the
// application's one way in while there is no tray; "退出" in its menu ends
// the application (the application's own close while quitting goes
// through).
//
// Threading: main thread only. The menu is not owned (see TrayIcon).
#pragma once

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QCloseEvent;

namespace vx {

inline constexpr const char* kNoTrayNote =
    "桌面没有系统托盘，VexaDrive 的状态和菜单显示在这个窗口中。";
inline constexpr const char* kStatusMenuButton = "菜单";

class StatusWindow final : public QWidget {
 public:
  explicit StatusWindow(QWidget* parent = nullptr);

  void setStateIcon(const QIcon& icon);
  void setStateText(const QString& text);
  void setMenu(QMenu* menu);

  QLabel* iconLabel;
  QLabel* stateLabel;
  QLabel* noteLabel;
  QPushButton* menuButton;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace vx
