#include "mailplugin/host/BundleLoader.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/base/Log.h"
#include "mailplugin/host/HostClasses.h"

namespace vx::mailhost {

namespace fs = std::filesystem;

namespace {

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

LoadedBundle loadBundle(ClassRegistry& registry, const std::string& bundlePath) {
  LoadedBundle out;
  out.path = bundlePath;
  registerHostClasses(registry);
  std::ifstream in(fs::path(bundlePath) / "Contents" / "Info.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json info = nlohmann::json::parse(text.str(), nullptr, false);
  if (!info.is_object() || !info.value("executable", nlohmann::json()).is_string() ||
      !info.value("principalClass", nlohmann::json()).is_string()) {
    out.error = "no readable Contents/Info.json";
    return out;
  }
  const std::string executable = info["executable"].get<std::string>();
  out.principalClass = info["principalClass"].get<std::string>();
  if (!isPlainFileName(executable)) {
    out.error = "executable is not a plain file name";
    return out;
  }
  const fs::path library = fs::path(bundlePath) / "Contents" / "Linux" / executable;
  // The handle is kept open for the rest of the process on purpose: the
  // registry now holds code of the library.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    out.error = why ? why : "dlopen failed";
    VXLogError("bundle %@ not loaded: %@", bundlePath, out.error);
    return out;
  }
  mailrt::Class* principal = registry.lookUpClass(out.principalClass);
  if (!principal) {
    out.error = "principal class not registered";
    VXLogError("bundle %@: no class %@", bundlePath, out.principalClass);
    return out;
  }
  registry.send(*principal, "hasPreferencesPanel");
  out.loaded = true;
  VXLogInfo("bundle loaded: %@", bundlePath);
  return out;
}

std::vector<LoadedBundle> loadBundles(ClassRegistry& registry, const std::string& bundlesDir) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(bundlesDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".mailbundle" && it->is_directory(ec)) {
      paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<LoadedBundle> out;
  for (const auto& p : paths) out.push_back(loadBundle(registry, p));
  return out;
}

}  // namespace vx::mailhost
