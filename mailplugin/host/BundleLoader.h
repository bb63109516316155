// Loads plug-in bundles into the mail host.
//
// A bundle is a folder "<name>.mailbundle" holding "Contents/Info.json" (a
// JSON object with "executable", the shared library's file name inside
// "Contents/Linux/", and "principalClass", the class the host sends its first
// message to) and "Contents/Resources/". Loading a bundle opens its library
// (whose load registers the plug-in's classes with the registry), then sends
// the principal class "hasPreferencesPanel", which runs the class's
// initialiser: that is where a plug-in starts.
//
// The executable name must be a plain file name: a bundle cannot make the
// host open a library outside its own folder. Libraries stay loaded until
// the process ends. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "mailplugin/host/ClassRegistry.h"

namespace vx::mailhost {

struct LoadedBundle {
  std::string path;
  std::string principalClass;
  bool loaded = false;
  std::string error;  // why it was not loaded
};

// Loads one bundle folder.
LoadedBundle loadBundle(ClassRegistry& registry, const std::string& bundlePath);
// Loads every "*.mailbundle" folder of `bundlesDir`, in name order.
std::vector<LoadedBundle> loadBundles(ClassRegistry& registry, const std::string& bundlesDir);

}  // namespace vx::mailhost
