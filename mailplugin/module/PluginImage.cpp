// Runs when the host opens the plug-in's library: the plug-in's classes are
// registered with the host's run time, as a loaded image's classes are.
// Outside the host (no run time found) nothing happens.
#include "mailplugin/HostRuntime.h"
#include "mailplugin/VXLoadFromPlugin.h"

namespace {

__attribute__((constructor)) void registerWithHost() {
  if (vx::mailrt::Runtime* runtime = vx::mail::hostRuntime()) {
    vx::mail::registerPluginClasses(*runtime);
  }
}

}  // namespace
