// The plug-in's principal class and its registration with the host.
//
// registerPluginClasses() puts the plug-in's classes into the host's
// registry when the plug-in's library is loaded: "VXLoadFromPlugin" (below
// the root class), "VXEditor", and the root class's patching operations.
// The host then sends VXLoadFromPlugin its first message, which runs its
// initialiser: the class makes "MVMailBundle" its superclass, registers with
// the host (registerBundle), starts the plug-in (PluginController) and logs
// "======VX Plugin loaded=======". It answers NO to hasPreferencesPanel and
// hasComposeAccessoryViewOwner. Main thread only.
#pragma once

#include "mailplugin/host/MailRuntime.h"

namespace vx::mail {

inline constexpr const char* kVXLoadFromPluginClassName = "VXLoadFromPlugin";

void registerPluginClasses(mailrt::Runtime& runtime);

}  // namespace vx::mail
