// A compose window of the mail host: address and subject fields, a body, and
// a toolbar whose items come from its controller (class "MailDocumentEditor")
// through the registry, so a plug-in that changed that class's toolbar
// methods changes the toolbar.
//
// Main thread only. The window owns its controller object.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "mailplugin/host/HostClasses.h"

class QToolBar;

namespace vx::mailhost {

class ComposeWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit ComposeWindow(ClassRegistry& registry, QWidget* parent = nullptr);
  ~ComposeWindow() override;

  DocumentEditor& controller() { return *controller_; }
  QToolBar* toolbar() const { return toolbar_; }

  // What the controller answers for the toolbar.
  std::vector<std::string> defaultItemIdentifiers();
  std::vector<std::string> allowedItemIdentifiers();
  // The identifiers shown, in order (spaces and separators included).
  const std::vector<std::string>& shownIdentifiers() const { return shown_; }
  // The item shown for an identifier (null for spaces and unknown ones).
  mailrt::ToolbarItemPtr itemFor(const std::string& identifier) const;
  // The widget that activates an item (its view, or the toolbar's button).
  QWidget* widgetFor(const std::string& identifier) const;

  // Asks the controller to validate every item and enables them accordingly.
  void validateItems();

 private:
  void buildToolbar();

  ClassRegistry& registry_;
  std::unique_ptr<DocumentEditor> controller_;
  QToolBar* toolbar_ = nullptr;
  std::vector<std::string> shown_;
  std::vector<std::pair<mailrt::ToolbarItemPtr, QWidget*>> items_;
};

}  // namespace vx::mailhost
