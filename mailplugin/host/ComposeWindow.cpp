/*
 * Builds a compose window whose toolbar is decided by its controller. The window asks for the
 * default identifiers, then for an item for each one that is not a space or separator, and turns
 * the answers into Qt widgets. These questions go through the registry as messages, not as direct
 * C++ calls, so methods patched into the controller's class are the ones that answer. Each item is
 * kept with its widget, and validation and lookups use those pairs.
 */
#include "mailplugin/host/ComposeWindow.h"

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QSizePolicy>
#include <QStyle>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx::mailhost {

namespace {

// Pictures for the host's own items, from the widget style.
QIcon hostIcon(const std::string& identifier) {
  // An identifier that is not listed gets an empty icon, so its button has only its label.
  QStyle* style = QApplication::style();
  if (identifier == kSendItem) return style->standardIcon(QStyle::SP_ArrowForward);
  if (identifier == kAttachItem) return style->standardIcon(QStyle::SP_FileIcon);
  if (identifier == kFontsItem) return style->standardIcon(QStyle::SP_FileDialogDetailedView);
  if (identifier == kPhotosItem) return style->standardIcon(QStyle::SP_DirIcon);
  return {};
}

}  // namespace

// The order matters: the controller exists before the toolbar is built because it supplies the
// items, and validation comes last because it goes through the items that building has stored.
ComposeWindow::ComposeWindow(ClassRegistry& registry, QWidget* parent)
    : QMainWindow(parent),
      registry_(registry),
      controller_(std::make_unique<DocumentEditor>(registry, this)) {
  setWindowTitle("New Message");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* fields = new QFormLayout();
  fields->addRow("To:", new QLineEdit(central));
  fields->addRow("Subject:", new QLineEdit(central));
  layout->addLayout(fields);
  // The stretch of 1 gives the body the height that the fields don't need.
  layout->addWidget(new QTextEdit(central), 1);
  setCentralWidget(central);

  toolbar_ = addToolBar("Compose");
  toolbar_->setMovable(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  buildToolbar();
  validateItems();
  resize(720, 480);
}

ComposeWindow::~ComposeWindow() = default;

std::vector<std::string> ComposeWindow::defaultItemIdentifiers() {
  return mailrt::result<std::vector<std::string>>(
      registry_.send(*controller_, "toolbarDefaultItemIdentifiers:", {toolbar_}));
}

std::vector<std::string> ComposeWindow::allowedItemIdentifiers() {
  return mailrt::result<std::vector<std::string>>(
      registry_.send(*controller_, "toolbarAllowedItemIdentifiers:", {toolbar_}));
}

// Runs once, from the constructor; it appends to the toolbar and the lists without clearing them.
void ComposeWindow::buildToolbar() {
  for (const std::string& id : defaultItemIdentifiers()) {
    shown_.push_back(id);
    if (id == mailrt::kToolbarFlexibleSpaceItemIdentifier ||
        id == mailrt::kToolbarSpaceItemIdentifier) {
      auto* spacer = new QWidget(toolbar_);
      if (id == mailrt::kToolbarFlexibleSpaceItemIdentifier) {
        // An expanding spacer takes up the spare width and so pushes the items after it towards
        // the far end.
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      } else {
        spacer->setFixedWidth(16);
      }
      toolbar_->addWidget(spacer);
      continue;
    }
    if (id == mailrt::kToolbarSeparatorItemIdentifier) {
      toolbar_->addSeparator();
      continue;
    }
    auto item = mailrt::result<mailrt::ToolbarItemPtr>(registry_.send(
        *controller_,
        "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", {toolbar_, id, true}));
    // The controller may have no item for an identifier; the rest of the toolbar is still built.
    if (!item) continue;
    QWidget* widget = nullptr;
    if (item->view) {
      // The toolbar adopts the view and shows it with the item's label.
      auto* holder = new QWidget(toolbar_);
      auto* column = new QVBoxLayout(holder);
      column->setContentsMargins(4, 0, 4, 0);
      column->setSpacing(0);
      item->view->setParent(holder);
      column->addWidget(item->view, 0, Qt::AlignHCenter);
      // The caption is a tool button so that it looks like the labels of the ordinary items. It
      // takes neither focus nor mouse events, which leaves the view as the only part that reacts.
      auto* caption = new QToolButton(holder);
      caption->setText(QString::fromStdString(item->label));
      caption->setAutoRaise(true);
      caption->setFocusPolicy(Qt::NoFocus);
      caption->setAttribute(Qt::WA_TransparentForMouseEvents);
      column->addWidget(caption, 0, Qt::AlignHCenter);
      holder->setToolTip(QString::fromStdString(item->toolTip));
      toolbar_->addWidget(holder);
      widget = item->view;
    } else {
      QAction* action = toolbar_->addAction(QString::fromStdString(item->label));
      action->setToolTip(QString::fromStdString(item->toolTip));
      // A picture supplied with the item goes before the host's own icon.
      if (item->image) {
        action->setIcon(QIcon(*item->image));
      } else {
        action->setIcon(hostIcon(id));
      }
      widget = toolbar_->widgetForAction(action);
      // The connection holds the item weakly, so it does not keep it alive; a click after the item
      // is gone does nothing.
      std::weak_ptr<mailrt::ToolbarItem> weak = item;
      connect(action, &QAction::triggered, this, [this, weak, widget] {
        // Target and action are read at the time of the click, so later changes to the item count.
        // The button is passed along as the message's argument.
        auto it = weak.lock();
        if (it && it->target && !it->action.empty())
          registry_.send(*it->target, it->action, {widget});
      });
    }
    // Spaces, separators and identifiers without an item never get here, so the item in each pair
    // is not null.
    items_.emplace_back(item, widget);
  }
}

// If an identifier occurs twice, the first item in toolbar order is returned.
mailrt::ToolbarItemPtr ComposeWindow::itemFor(const std::string& identifier) const {
  for (const auto& [item, widget] : items_) {
    if (item->itemIdentifier == identifier) return item;
  }
  return nullptr;
}

QWidget* ComposeWindow::widgetFor(const std::string& identifier) const {
  for (const auto& [item, widget] : items_) {
    if (item->itemIdentifier == identifier) return widget;
  }
  return nullptr;
}

void ComposeWindow::validateItems() {
  for (auto& [item, widget] : items_) {
    const bool ok =
        mailrt::result<bool>(registry_.send(*controller_, "validateToolbarItem:", {item}));
    // The answer is stored in the item as well as the widget, so the two agree after each
    // validation.
    item->enabled = ok;
    if (widget) widget->setEnabled(ok);
  }
}

}  // namespace vx::mailhost
