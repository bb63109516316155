// TrayIcon on QSystemTrayIcon (the StatusNotifierItem of current desktops,
// the XEmbed tray elsewhere).
//
// Icon names resolve, in this order, to the Qt resource
// ":/tray/<name>.png", a file "<name>.png" in the folder given to the
// constructor (when not empty), the icon theme's icon of that name, and a
// small drawn disc so that the item is never invisible.
//
// The QSystemTrayIcon itself is made at the first show(), with the image,
// tooltip and menu set so far: Qt chooses the tray protocol once per
// process, when the first one is made (StatusNotifierItem only when a host
// of it runs then, else XEmbed), so the owner shows the icon only once a
// tray host runs (see TrayHost.h) and a host that starts after the
// application still gets the item.
//
// Threading: main thread only; needs a QApplication.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/qt/TrayIcon.h"

class QSystemTrayIcon;

namespace vx::platform {

class QtTrayIcon final : public QObject, public TrayIcon {
  Q_OBJECT
 public:
  explicit QtTrayIcon(QString iconFolder = {}, QObject* parent = nullptr);
  ~QtTrayIcon() override;

  void setIcon(const std::string& iconName, const std::string& alternateName) override;
  void setHighlighted(bool highlighted) override;
  bool isHighlighted() const override { return highlighted_; }
  std::string iconName() const override { return name_; }
  void setToolTip(const std::string& text) override;
  std::string toolTip() const override { return toolTip_; }
  void setMenu(QMenu* menu) override;
  QMenu* menu() const override { return menu_; }
  void show() override;
  void hide() override;
  bool isVisible() const override;
  void setActivatedCallback(std::function<void()> callback) override;
  void setMenuVisibilityCallback(std::function<void(bool open)> callback) override;

  // The image an icon name resolves to (see the header comment).
  QIcon resolve(const std::string& name) const;

 private:
  void refresh();
  // Makes the QSystemTrayIcon with the state kept so far.
  void makeTray();

  QString iconFolder_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<QMenu> menu_;
  std::string name_;
  std::string alternate_;
  std::string toolTip_;
  bool highlighted_ = false;
  std::function<void()> activated_;
  std::function<void(bool)> menuVisibility_;
  QMetaObject::Connection showConn_;
  QMetaObject::Connection hideConn_;
};

}  // namespace vx::platform
