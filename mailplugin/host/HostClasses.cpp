/*
 * Fills a class registry with the two host classes that plug-ins look up by name, giving each its
 * method slots as lambdas. Messages sent to those classes land in the lambdas, which answer from
 * one item table and, for the window, from the receiving DocumentEditor. registerHostClasses has
 * to run before a DocumentEditor is constructed, because the constructor looks its class up in the
 * registry. The list of registered bundles is shared by the whole process, not kept per registry.
 */
#include "mailplugin/host/HostClasses.h"

#include <QToolBar>
#include <QWidget>
#include <algorithm>

#include "foundation/base/Log.h"

namespace vx::mailhost {

using mailrt::Args;
using mailrt::Object;

namespace {

struct HostItem {
  const char* identifier;
  const char* label;
};
// The allowed list, the item factory and the validation all read this table, so a new host item
// added here reaches all three. The default toolbar layout is written out separately.
constexpr HostItem kHostItems[] = {
    {kSendItem, "Send"}, {kAttachItem, "Attach"}, {kFontsItem, "Fonts"}, {kPhotosItem, "Photos"}};

bool isHostItem(const std::string& identifier) {
  return std::any_of(std::begin(kHostItems), std::end(kHostItems),
                     [&](const HostItem& h) { return identifier == h.identifier; });
}

}  // namespace

std::vector<std::string>& registeredBundles() {
  static std::vector<std::string> names;
  return names;
}

DocumentEditor::DocumentEditor(ClassRegistry& registry, QWidget* window)
    : Instance(registry.lookUpClass(kDocumentEditorClassName)), window_(window) {}

void registerHostClasses(ClassRegistry& registry) {
  // Finding the first class is taken as proof that both are present, which keeps a repeated call
  // from adding anything.
  if (registry.lookUpClass(kMailBundleClassName)) return;

  mailrt::Class* bundle = registry.allocateClass(kMailBundleClassName, nullptr);
  registry.addMethod(
      *bundle, "registerBundle",
      [](Object& self, const Args&) -> std::any {
        // This runs on the class side, so self is a class object and objectClass() is that class
        // itself. A plug-in class that inherits the method is therefore recorded under its own
        // name, not the base class's.
        auto* cls = self.objectClass();
        registeredBundles().push_back(cls ? cls->name() : std::string());
        VXLogInfo("bundle registered: %@", cls ? cls->name() : std::string("?"));
        return {};
      },
      "v@:", true);

  mailrt::Class* editor = registry.allocateClass(kDocumentEditorClassName, nullptr);
  registry.addMethod(
      *editor, "initialize", [](Object&, const Args&) -> std::any { return {}; }, "v@:", true);
  registry.addMethod(
      *editor, "toolbarAllowedItemIdentifiers:",
      [](Object&, const Args&) -> std::any {
        // Gives seven identifiers: the four host items in table order, then the three the toolbar
        // knows by itself.
        std::vector<std::string> ids;
        for (const auto& h : kHostItems) ids.emplace_back(h.identifier);
        ids.emplace_back(mailrt::kToolbarFlexibleSpaceItemIdentifier);
        ids.emplace_back(mailrt::kToolbarSpaceItemIdentifier);
        ids.emplace_back(mailrt::kToolbarSeparatorItemIdentifier);
        return ids;
      },
      "@@:@", false);
  registry.addMethod(
      *editor, "toolbarDefaultItemIdentifiers:",
      [](Object&, const Args&) -> std::any {
        return std::vector<std::string>{
            kSendItem,  mailrt::kToolbarFlexibleSpaceItemIdentifier, kAttachItem,
            kFontsItem, mailrt::kToolbarFlexibleSpaceItemIdentifier, kPhotosItem};
      },
      "@@:@", false);
  registry.addMethod(
      *editor, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
      [](Object& self, const Args& args) -> std::any {
        // Argument 0 is the toolbar and 1 the identifier. A missing or wrongly typed argument
        // reads as an empty string, which matches no item.
        const auto identifier = mailrt::arg<std::string>(args, 1);
        for (const auto& h : kHostItems) {
          if (identifier != h.identifier) continue;
          auto item = std::make_shared<mailrt::ToolbarItem>();
          item->itemIdentifier = identifier;
          item->label = h.label;
          item->paletteLabel = h.label;
          item->toolTip = h.label;
          // The item keeps a plain pointer to the controller, so the controller must outlive any
          // use of the item's target.
          item->target = &self;
          item->action = "hostItemClicked:";
          return item;
        }
        // A typed null, so that the caller's result<ToolbarItemPtr> finds the type it expects.
        return mailrt::ToolbarItemPtr();
      },
      "@@:@@c", false);
  registry.addMethod(
      *editor, "validateToolbarItem:",
      [](Object&, const Args& args) -> std::any {
        auto item = mailrt::arg<mailrt::ToolbarItemPtr>(args, 0);
        return item && isHostItem(item->itemIdentifier);
      },
      "c@:@", false);
  registry.addMethod(
      *editor, "hostItemClicked:",
      [](Object&, const Args&) -> std::any {
        VXLogInfo("host toolbar item clicked");
        return {};
      },
      "v@:@", false);
  registry.addMethod(
      *editor, "composeWindow",
      [](Object& self, const Args&) -> std::any {
        // A receiver that is some other kind of Object gets a null window instead of a bad cast.
        auto* editorObject = dynamic_cast<DocumentEditor*>(&self);
        return editorObject ? editorObject->window() : static_cast<QWidget*>(nullptr);
      },
      "@@:", false);
}

}  // namespace vx::mailhost
