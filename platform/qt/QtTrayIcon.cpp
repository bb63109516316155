/*
 * Keeps the wanted icon names, tooltip, menu and callbacks itself and passes them on to a
 * QSystemTrayIcon once there is one. Setters may therefore come before show(), which makes the
 * item from the stored state. A change of name or highlight goes through refresh(), which picks
 * the name and has resolve() turn it into an image.
 */
#include "platform/qt/QtTrayIcon.h"

#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vx::platform {

QtTrayIcon::QtTrayIcon(QString iconFolder, QObject* parent)
    : QObject(parent), iconFolder_(std::move(iconFolder)) {}

QtTrayIcon::~QtTrayIcon() {
  // The menu is not owned here, so the item lets go of it before being destroyed.
  if (tray_) tray_->setContextMenu(nullptr);
}

void QtTrayIcon::makeTray() {
  tray_ = std::make_unique<QSystemTrayIcon>();
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // The context menu opens by itself on a right click; every other
            // activation is the click the owner answers.
            if (reason == QSystemTrayIcon::Context) return;
            if (activated_) activated_();
          });
  // refresh() sets an image only when tray_ exists, so it comes after the item is made.
  refresh();
  tray_->setToolTip(QString::fromStdString(toolTip_));
  tray_->setContextMenu(menu_);
}

QIcon QtTrayIcon::resolve(const std::string& name) const {
  const QString qname = QString::fromStdString(name);
  const QString resource = ":/tray/" + qname + ".png";
  if (QFile::exists(resource)) return QIcon(resource);
  if (!iconFolder_.isEmpty()) {
    const QString file = iconFolder_ + "/" + qname + ".png";
    if (QFile::exists(file)) return QIcon(file);
  }
  if (QIcon::hasThemeIcon(qname)) return QIcon::fromTheme(qname);
  // A plain disc, darker for the highlighted twins, so the item stays visible.
  QPixmap pixmap(22, 22);
  // A new QPixmap has undefined contents, so it is cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool clicked = qname.endsWith("_clicked");
  // The first match wins: tray_connecting_clicked gives grey 150, and darker(150) then divides the
  // brightness by 1.5, giving grey 100.
  QColor color = qname.contains("error")        ? QColor(200, 60, 50)
                 : qname.contains("connecting") ? QColor(150, 150, 150)
                 : qname.contains("pause")      ? QColor(220, 170, 40)
                                                : QColor(40, 120, 220);
  if (clicked) color = color.darker(150);
  painter.setBrush(color);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(3, 3, 16, 16);
  return QIcon(pixmap);
}

void QtTrayIcon::refresh() {
  // Without an alternate name a highlighted item keeps its normal icon.
  const std::string& shown = (highlighted_ && !alternate_.empty()) ? alternate_ : name_;
  if (tray_ && !shown.empty()) tray_->setIcon(resolve(shown));
}

void QtTrayIcon::setIcon(const std::string& iconName, const std::string& alternateName) {
  name_ = iconName;
  alternate_ = alternateName;
  refresh();
}

void QtTrayIcon::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  refresh();
}

void QtTrayIcon::setToolTip(const std::string& text) {
  toolTip_ = text;
  if (tray_) tray_->setToolTip(QString::fromStdString(text));
}

void QtTrayIcon::setMenu(QMenu* menu) {
  // Without this the old menu would go on reporting its opening and closing.
  disconnect(showConn_);
  disconnect(hideConn_);
  menu_ = menu;
  if (tray_) tray_->setContextMenu(menu);
  if (menu) {
    showConn_ = connect(menu, &QMenu::aboutToShow, this, [this] {
      // Checked when the menu opens, so the callback may be set after the menu.
      if (menuVisibility_) menuVisibility_(true);
    });
    hideConn_ = connect(menu, &QMenu::aboutToHide, this, [this] {
      if (menuVisibility_) menuVisibility_(false);
    });
  }
}

void QtTrayIcon::show() {
  if (!tray_) makeTray();
  tray_->show();
}

void QtTrayIcon::hide() {
  if (tray_) tray_->hide();
}

bool QtTrayIcon::isVisible() const { return tray_ && tray_->isVisible(); }

void QtTrayIcon::setActivatedCallback(std::function<void()> callback) {
  activated_ = std::move(callback);
}

void QtTrayIcon::setMenuVisibilityCallback(std::function<void(bool open)> callback) {
  menuVisibility_ = std::move(callback);
}

}  // namespace vx::platform
