/*
 * Puts the plug-in's button into the host's compose toolbar and answers its clicks.
 * registerClass() defines a runtime class whose methods are small lambdas, most of them over the
 * functions here; its install method copies them onto the host's controller and exchanges the
 * toolbar selectors, so registration has to come first. From then on the host's toolbar queries
 * pass through these lambdas, and a click on the control made by makeItem() ends in
 * togglePopover(). That function picks between a new chooser, the existing one and the popover by
 * looking at the process-wide slots. The popover works on the chooser's own lists, so both show
 * one choice.
 */
#include "mailplugin/MailAddons/VXEditor.h"

#include <QFrame>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/Log.h"
#include "mailplugin/MailAddons/PopoverViewController.h"
#include "mailplugin/VXChooser.h"
#include "mailplugin/VXPlugin.h"

namespace vx::mail::VXEditor {

using mailrt::Args;
using mailrt::Object;

namespace {

// The slot is a heap object that is never deleted, so no destructor of the chooser or, below, of
// the popover runs during static teardown, when the QApplication that widgets depend on may
// already be gone.
std::unique_ptr<VXChooser>& chooserSlot() {
  static auto* slot = new std::unique_ptr<VXChooser>();
  return *slot;
}

std::unique_ptr<QFrame>& popoverSlot() {
  static auto* slot = new std::unique_ptr<QFrame>();
  return *slot;
}

// Not an owner: the controller is a child of the popover's frame and dies with it, so this pointer
// must be cleared whenever the frame is destroyed.
PopoverViewController*& controllerSlot() {
  static PopoverViewController* controller = nullptr;
  return controller;
}

std::vector<std::string> idsResult(const std::any& v) {
  return mailrt::result<std::vector<std::string>>(v);
}

mailrt::ToolbarItemPtr makeItem(mailrt::Runtime& runtime, Object& self) {
  auto item = std::make_shared<mailrt::ToolbarItem>();
  std::shared_ptr<QPixmap> logo = runtime.imageNamed("logo.png");
  QPixmap image;
  if (logo && !logo->isNull()) {
    image = logo->scaled(20, 18, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    item->image = std::make_shared<QPixmap>(image);
  }
  item->itemIdentifier = kVXToolbarItemIdentifier;
  item->label = kVXToolbarItemLabel;
  item->paletteLabel = kVXToolbarItemLabel;
  item->toolTip = kVXToolbarItemLabel;
  item->target = &self;
  item->enabled = true;
  item->action = "togglePopover:";
  // A one-segment momentary control of 48 x 30, its segment 44 wide.
  auto* control = new QToolButton();
  control->setObjectName(kVXToolbarItemIdentifier);
  control->setGeometry(0, 0, 48, 30);
  control->setFixedSize(44, 30);
  control->setCheckable(false);
  control->setToolTip(kVXToolbarItemLabel);
  if (!image.isNull()) {
    control->setIcon(QIcon(image));
    control->setIconSize(QSize(20, 18));
  }
  control->setStyleSheet(
      "QToolButton { border: 1px solid #b8b8b8; border-radius: 5px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfd, stop:1 #e6e6e6); }"
      "QToolButton:pressed { background: #d0d0d0; }");
  // The handler keeps plain addresses of the editor object and the runtime, so both must outlive
  // the control. Naming the control as context ends the connection when it is destroyed.
  Object* target = &self;
  QObject::connect(control, &QToolButton::clicked, control, [&runtime, target, control] {
    runtime.send(*target, "togglePopover:", {static_cast<QWidget*>(control)});
  });
  item->view = control;
  return item;
}

}  // namespace

VXChooser* chooser() { return chooserSlot().get(); }
QWidget* popover() { return popoverSlot().get(); }
PopoverViewController* popoverController() { return controllerSlot(); }

void resetForTesting() {
  // Destroying the frame also deletes the controller inside it, which is why the bare pointer is
  // cleared straight after.
  popoverSlot().reset();
  controllerSlot() = nullptr;
  chooserSlot().reset();
}

void showVXChooser(QWidget* sender) {
  if (!chooserSlot()) chooserSlot() = std::make_unique<VXChooser>();
  chooserSlot()->startChoosingWith(
      kDisplayAllMode, 2, 1, sender,
      [](const std::vector<QVDirInfo>&, const std::vector<QVFileInfo>& files) {
        VXLogInfo("file count: %lu", static_cast<unsigned long>(files.size()));
      },
      [](const std::string&, const std::string&) { VXLogInfo("test"); },
      [](int32_t code) { VXLogInfo("error happend, %d", code); });
}

void popoverWillShow() {
  if (controllerSlot()) controllerSlot()->initAll();
}

void togglePopover(mailrt::Runtime&, Object&, QWidget* sender) {
  VXChooser* c = chooserSlot().get();
  if (!c) {
    showVXChooser(sender);
    return;
  }
  // The null tests come before the dereferences. One folder or one file is enough to get past this
  // to the popover.
  if (!c->chosenFolders() || !c->chosenFiles() ||
      (c->chosenFolders()->empty() && c->chosenFiles()->empty())) {
    c->continueChoosing();
    return;
  }
  // Built on the first click that finds a choice and kept afterwards: closing the frame just hides
  // it, since it is not set to delete on close.
  if (!popoverSlot()) {
    // A transient popup: it closes when the user works outside it.
    auto frame = std::make_unique<QFrame>(nullptr, Qt::Popup);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* controller = new PopoverViewController(c->chosenFolders(), c->chosenFiles(), frame.get());
    layout->addWidget(controller);
    QFrame* raw = frame.get();
    // The block is stored in the controller, which the frame owns, so the frame is still there
    // when the block runs. The popup is closed before the chooser comes back.
    controller->setContinueChoosingBlock([raw] {
      raw->close();
      if (chooserSlot()) chooserSlot()->continueChoosing();
    });
    frame->resize(360, 320);
    controllerSlot() = controller;
    popoverSlot() = std::move(frame);
  }
  popoverWillShow();
  QFrame* p = popoverSlot().get();
  // Anchored below the control that was clicked, centred on it.
  if (sender) {
    // A control 44 wide and 30 high at global (500, 100) gives the point (522, 130), and a popover
    // 360 wide then goes to (342, 134). Without a sender the popover is not moved.
    const QPoint below = sender->mapToGlobal(QPoint(sender->width() / 2, sender->height()));
    p->move(below.x() - p->width() / 2, below.y() + 4);
  }
  p->show();
}

void registerClass(mailrt::Runtime& runtime) {
  // A second call finds the class and adds nothing, so the methods are registered once.
  if (runtime.lookUpClass(kVXEditorClassName)) return;
  mailrt::Class* cls = runtime.allocateClass(kVXEditorClassName, nullptr);
  if (!cls) return;
  mailrt::Runtime* rt = &runtime;
  runtime.addMethod(
      *cls, "initialize", [](Object&, const Args&) -> std::any { return {}; }, "v@:", true);
  runtime.addMethod(
      *cls, "install",
      [rt](Object&, const Args&) -> std::any {
        install(*rt);
        return {};
      },
      "v@:", true);
  runtime.addMethod(
      *cls, "toolbarAllowedItemIdentifiers_SW:",
      [rt](Object& self, const Args& args) -> std::any {
        // Relies on the exchange made by install(): only after it does this selector lead to the
        // host's code. Before it, the send would come straight back here.
        std::vector<std::string> ids =
            idsResult(rt->send(self, "toolbarAllowedItemIdentifiers_SW:", args));
        ids.emplace_back(kVXToolbarItemIdentifier);
        return ids;
      },
      "@@:@", false);
  runtime.addMethod(
      *cls, "toolbarDefaultItemIdentifiers_SW:",
      [rt](Object& self, const Args& args) -> std::any {
        std::vector<std::string> out;
        for (std::string& id :
             idsResult(rt->send(self, "toolbarDefaultItemIdentifiers_SW:", args))) {
          // Compared before the move below, which leaves id unspecified. A host list of A,
          // flexible space, B, flexible space becomes A, space, item, B, space, item.
          const bool flexible = id == mailrt::kToolbarFlexibleSpaceItemIdentifier;
          out.push_back(std::move(id));
          if (flexible) out.emplace_back(kVXToolbarItemIdentifier);
        }
        return out;
      },
      "@@:@", false);
  runtime.addMethod(
      *cls, "toolbar_SW:itemForItemIdentifier:willBeInsertedIntoToolbar:",
      [rt](Object& self, const Args& args) -> std::any {
        std::any hosts =
            rt->send(self, "toolbar_SW:itemForItemIdentifier:willBeInsertedIntoToolbar:", args);
        // Argument 1 is the identifier. For other identifiers the host's answer is passed on as it
        // came, still in its std::any.
        if (mailrt::arg<std::string>(args, 1) != kVXToolbarItemIdentifier) return hosts;
        return makeItem(*rt, self);
      },
      "@@:@@c", false);
  runtime.addMethod(
      *cls, "validateToolbarItem_SW:",
      [rt](Object& self, const Args& args) -> std::any {
        auto item = mailrt::arg<mailrt::ToolbarItemPtr>(args, 0);
        if (item && item->itemIdentifier == kVXToolbarItemIdentifier) return true;
        return mailrt::result<bool>(rt->send(self, "validateToolbarItem_SW:", args));
      },
      "c@:@", false);
  runtime.addMethod(
      *cls, "togglePopover:",
      [rt](Object& self, const Args& args) -> std::any {
        togglePopover(*rt, self, mailrt::arg<QWidget*>(args, 0));
        return {};
      },
      "v@:@", false);
  runtime.addMethod(
      *cls, "showVXChooser:",
      [](Object&, const Args& args) -> std::any {
        showVXChooser(mailrt::arg<QWidget*>(args, 0));
        return {};
      },
      "v@:@", false);
  runtime.addMethod(
      *cls, "popoverWillShow:",
      [](Object&, const Args&) -> std::any {
        popoverWillShow();
        return {};
      },
      "v@:@", false);
  runtime.addMethod(
      *cls, "finishLoadingEditor_SW",
      [](Object&, const Args&) -> std::any {
        VXLogInfo("Finished loading editor.");
        return {};
      },
      "v@:", false);
  runtime.addMethod(
      *cls, "_justTest:",
      [](Object&, const Args&) -> std::any {
        VXLogInfo("button clicked");
        return {};
      },
      "v@:@", false);
}

void install(mailrt::Runtime& runtime) {
  mailrt::Class* editor = runtime.lookUpClass("MailDocumentEditor");
  mailrt::Class* source = runtime.lookUpClass(kVXEditorClassName);
  if (!source) return;
  // The exchanges below name _SW selectors that the controller class has only once this copy is
  // made, so it has to be sent first.
  runtime.send(*source, "delegateClass:", {editor});
  if (!editor) return;
  static const std::pair<const char*, const char*> kExchanges[] = {
      {"toolbarAllowedItemIdentifiers:", "toolbarAllowedItemIdentifiers_SW:"},
      {"toolbarDefaultItemIdentifiers:", "toolbarDefaultItemIdentifiers_SW:"},
      {"toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
       "toolbar_SW:itemForItemIdentifier:willBeInsertedIntoToolbar:"},
      {"validateToolbarItem:", "validateToolbarItem_SW:"},
  };
  for (const auto& [mine, replacement] : kExchanges) {
    runtime.send(*editor, "delegateMethod:withMethod:isClassMethod:",
                 {std::string(mine), std::string(replacement), false});
  }
}

}  // namespace vx::mail::VXEditor
