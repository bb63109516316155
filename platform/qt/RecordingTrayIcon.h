// A TrayIcon for tests: keeps the state and writes down every call as one
// line ("icon tray_connecting tray_connecting_clicked", "highlight 1",
// "tooltip <text>", "menu <objectName>" or "menu none", "show", "hide").
// click() and openMenu()/closeMenu() play the user's part.
//
// Threading: main thread only, like the real one.
#pragma once

#include <QMenu>
#include <QPointer>
#include <string>
#include <vector>

#include "platform/qt/TrayIcon.h"

namespace vx::platform {

class RecordingTrayIcon final : public TrayIcon {
 public:
  void setIcon(const std::string& iconName, const std::string& alternateName) override {
    name_ = iconName;
    alternate_ = alternateName;
    lines.push_back("icon " + iconName + (alternateName.empty() ? "" : " " + alternateName));
  }
  void setHighlighted(bool highlighted) override {
    highlighted_ = highlighted;
    lines.push_back(highlighted ? "highlight 1" : "highlight 0");
  }
  bool isHighlighted() const override { return highlighted_; }
  std::string iconName() const override { return name_; }
  std::string alternateIconName() const { return alternate_; }
  void setToolTip(const std::string& text) override {
    toolTip_ = text;
    lines.push_back("tooltip " + text);
  }
  std::string toolTip() const override { return toolTip_; }
  void setMenu(QMenu* menu) override {
    menu_ = menu;
    lines.push_back(menu ? "menu " + menu->objectName().toStdString() : "menu none");
  }
  QMenu* menu() const override { return menu_; }
  void show() override {
    visible_ = true;
    lines.push_back("show");
  }
  void hide() override {
    visible_ = false;
    lines.push_back("hide");
  }
  bool isVisible() const override { return visible_; }
  void setActivatedCallback(std::function<void()> callback) override {
    activated_ = std::move(callback);
  }
  void setMenuVisibilityCallback(std::function<void(bool open)> callback) override {
    menuVisibility_ = std::move(callback);
  }

  // The user clicks the icon.
  void click() {
    if (activated_) activated_();
  }
  void openMenu() {
    if (menuVisibility_) menuVisibility_(true);
  }
  void closeMenu() {
    if (menuVisibility_) menuVisibility_(false);
  }

  std::vector<std::string> lines;

 private:
  std::string name_;
  std::string alternate_;
  std::string toolTip_;
  bool highlighted_ = false;
  bool visible_ = false;
  QPointer<QMenu> menu_;
  std::function<void()> activated_;
  std::function<void(bool)> menuVisibility_;
};

}  // namespace vx::platform
