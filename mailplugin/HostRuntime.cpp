/*
 * Finds the two things the plug-in needs from its surroundings: the host's runtime and its own
 * resource folder. Each has a process-wide slot that tests can fill, and a filled slot is used
 * before any lookup.
 */
#include "mailplugin/HostRuntime.h"

#include <dlfcn.h>

#include <filesystem>

namespace vx::mail {

namespace {

mailrt::Runtime*& runtimeSlot() {
  static mailrt::Runtime* runtime = nullptr;
  return runtime;
}

std::string& resourcesOverride() {
  static std::string dir;
  return dir;
}

}  // namespace

mailrt::Runtime* hostRuntime() {
  mailrt::Runtime*& slot = runtimeSlot();
  if (!slot) {
    auto entry = reinterpret_cast<mailrt::MailRuntimeEntry>(
        ::dlsym(RTLD_DEFAULT, mailrt::kMailRuntimeEntryName));
    // Only a non-null runtime is kept, so after a failed lookup the next call tries again.
    if (entry) slot = entry();
  }
  return slot;
}

void setHostRuntimeForTesting(mailrt::Runtime* runtime) { runtimeSlot() = runtime; }

std::string bundleResourcesDir() {
  if (!resourcesOverride().empty()) return resourcesOverride();
  Dl_info info{};
  // The function's own address tells dladdr() which library it was loaded from.
  if (::dladdr(reinterpret_cast<void*>(&bundleResourcesDir), &info) == 0 || !info.dli_fname) {
    return {};
  }
  // <bundle>/Contents/Linux/<library> -> <bundle>/Contents/Resources/
  std::filesystem::path library(info.dli_fname);
  // The host loads the library through the descriptor it checked and keeps
  // open: the loader knows it as /proc/self/fd/<n>, which names the file.
  if (info.dli_fname[0] == '/' && library.parent_path() == "/proc/self/fd") {
    std::error_code ec;
    library = std::filesystem::read_symlink(library, ec);
    if (ec) return {};
  }
  // /a/B/Contents/Linux/x.so becomes /a/B/Contents; any other folder name there gives an empty
  // result.
  std::filesystem::path contents = library.parent_path().parent_path();
  if (contents.filename() != "Contents") return {};
  return (contents / "Resources").string() + "/";
}

void setBundleResourcesDirForTesting(const std::string& dir) { resourcesOverride() = dir; }

std::string pathForResource(const std::string& name) {
  const std::string dir = bundleResourcesDir();
  // Refusing slashes keeps the lookup directly inside the folder.
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  std::error_code ec;
  // Plain joining, so the folder must end in a slash, an override included.
  const std::string path = dir + name;
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

}  // namespace vx::mail
