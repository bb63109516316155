/*
 * Registers the plug-in's principal class with the host and starts the plug-in from that class's
 * initialiser. Registration only sets up classes and methods; the start waits until the class is
 * sent its first message. The initialiser changes the superclass before it sends registerBundle,
 * because that message is looked up through the new superclass.
 */
#include "mailplugin/VXLoadFromPlugin.h"

#include "foundation/base/Log.h"
#include "mailplugin/MailAddons/PluginController.h"
#include "mailplugin/MailAddons/VXEditor.h"
#include "mailplugin/VXPlugin.h"

namespace vx::mail {

using mailrt::Args;
using mailrt::Object;

void registerPluginClasses(mailrt::Runtime& runtime) {
  // An existing class marks the work as done, so a second call changes nothing.
  if (runtime.lookUpClass(kVXLoadFromPluginClassName)) return;
  installPatchingCategory(runtime);
  VXEditor::registerClass(runtime);
  mailrt::Class* cls = runtime.allocateClass(kVXLoadFromPluginClassName, nullptr);
  if (!cls) return;
  mailrt::Runtime* rt = &runtime;
  runtime.addMethod(
      *cls, "initialize",
      [rt, cls](Object& self, const Args&) -> std::any {
        auto* receiver = dynamic_cast<mailrt::Class*>(&self);
        if (!receiver) return {};
        // The inherited initialiser first (the superclass's, as declared).
        if (mailrt::Class* super = cls->superclass()) rt->sendFrom(*super, self, "initialize");
        // A subclass without an initialiser of its own runs this one too, with itself as the
        // receiver; only the plug-in's class is moved.
        if (receiver == cls) {
          if (mailrt::Class* bundle = rt->lookUpClass("MVMailBundle")) {
            rt->setSuperclass(*cls, bundle);
          } else {
            VXLogError("the host has no class MVMailBundle");
          }
        }
        rt->send(self, "registerBundle");
        PluginController::installPlugins(*rt);
        VXLogInfo("======VX Plugin loaded=======");
        return {};
      },
      "v@:", true);
  runtime.addMethod(
      *cls, "hasPreferencesPanel", [](Object&, const Args&) -> std::any { return false; },
      "c@:", true);
  runtime.addMethod(
      *cls, "hasComposeAccessoryViewOwner", [](Object&, const Args&) -> std::any { return false; },
      "c@:", true);
}

}  // namespace vx::mail
