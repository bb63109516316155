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
// host open a library outside its own folder. The host runs a bundle's code
// with the user's rights, so a bundle is loaded only when the bundle folder,
// the bundle and its "Contents" and "Contents/Linux" folders, its
// description and its library are all owned by the user running the host
// and writable by no one else, and none of them is a link. The library is
// loaded through the descriptor that was checked. A refused bundle is
// reported with the reason and none of its code runs. Libraries (and their
// descriptors) stay loaded until the process ends. Main thread only.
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
// Loads every "*.mailbundle" entry of `bundlesDir`, in name order. Nothing
// when the folder does not exist; one failed entry naming the folder when
// the folder itself is refused.
std::vector<LoadedBundle> loadBundles(ClassRegistry& registry, const std::string& bundlesDir);

}  // namespace vx::mailhost
