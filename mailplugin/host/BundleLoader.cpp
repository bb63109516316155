#include "mailplugin/host/BundleLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/base/Log.h"
#include "mailplugin/host/HostClasses.h"
#include "platform/TrustedOpen.h"

namespace vx::mailhost {

namespace {

using platform::TrustedKind;
using platform::TrustRefusal;
using Fd = platform::UniqueFd;

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Opens `name` below `dirFd` (or the path `name` when dirFd is AT_FDCWD)
// without following a link, and accepts it only when it is of the wanted
// kind, owned by this user and writable by no one else: code the host runs
// must come from files only this user could have put there. -1 with `why`
// set otherwise.
Fd openOwned(int dirFd, const std::string& name, bool directory, std::string& why) {
  TrustRefusal refusal = TrustRefusal::kNone;
  Fd fd =
      platform::openTrustedEntry(dirFd, name, directory ? TrustedKind::kFolder : TrustedKind::kFile,
                                 /*rootMayOwn=*/false, refusal);
  // Callers tell a missing entry (ENOENT) from a refused one (EPERM) by
  // errno, which the reason built below must not disturb.
  const int err = errno;
  switch (refusal) {
    case TrustRefusal::kNone:
      break;
    case TrustRefusal::kCantOpen: {
      struct stat link {};
      const bool isLink = (err == ELOOP || err == ENOTDIR) &&
                          ::fstatat(dirFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(link.st_mode);
      why = name + (isLink           ? " is a link"
                    : err == ENOTDIR ? " is not a folder"
                                     : std::string(" can't be opened: ") + std::strerror(err));
      break;
    }
    case TrustRefusal::kWrongKind:
      why = name + " is not a " + (directory ? "folder" : "file");
      break;
    case TrustRefusal::kOtherOwner:
      why = name + " belongs to another user";
      break;
    case TrustRefusal::kWritableByOthers:
      why = name + " is writable by other users";
      break;
  }
  errno = err;
  return fd;
}

bool readAll(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Loads the bundle `name` of the checked folder `bundlesFd`.
LoadedBundle loadBundleAt(ClassRegistry& registry, int bundlesFd, const std::string& name,
                          const std::string& bundlePath) {
  LoadedBundle out;
  out.path = bundlePath;
  registerHostClasses(registry);
  auto refuse = [&](std::string why) {
    out.error = std::move(why);
    VXLogError("bundle %@ not loaded: %@", bundlePath, out.error);
    return out;
  };
  std::string why;
  Fd bundle = openOwned(bundlesFd, name, true, why);
  if (bundle.get() < 0) return refuse(why);
  Fd contents = openOwned(bundle.get(), "Contents", true, why);
  if (contents.get() < 0) return refuse(why);
  Fd infoFd = openOwned(contents.get(), "Info.json", false, why);
  std::string text;
  if (infoFd.get() < 0 && errno != ENOENT) return refuse(why);
  if (infoFd.get() >= 0 && !readAll(infoFd.get(), text)) text.clear();
  const nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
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
  Fd linuxDir = openOwned(contents.get(), "Linux", true, why);
  if (linuxDir.get() < 0) return refuse(why);
  Fd library = openOwned(linuxDir.get(), executable, false, why);
  if (library.get() < 0) return refuse(why);
  // The loader opens the very file checked above through its descriptor,
  // so nothing swapped in after the check is loaded. The descriptor stays
  // open as long as the library stays loaded (the rest of the process): the
  // loader knows libraries by name, and a reused descriptor number must not
  // name a different file.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(library.get());
  void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    return refuse(err ? err : "dlopen failed");
  }
  library.release();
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

}  // namespace

LoadedBundle loadBundle(ClassRegistry& registry, const std::string& bundlePath) {
  const std::string plain = withoutTrailingSlash(bundlePath);
  const size_t slash = plain.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : plain.substr(0, slash));
  const std::string name = slash == std::string::npos ? plain : plain.substr(slash + 1);
  std::string why;
  Fd dir = openOwned(AT_FDCWD, folder, true, why);
  if (dir.get() < 0) {
    LoadedBundle out;
    out.path = bundlePath;
    out.error = "bundle folder refused: " + why;
    VXLogError("bundle %@ not loaded: %@", bundlePath, out.error);
    return out;
  }
  return loadBundleAt(registry, dir.get(), name, bundlePath);
}

std::vector<LoadedBundle> loadBundles(ClassRegistry& registry, const std::string& bundlesDir) {
  std::vector<LoadedBundle> out;
  const std::string folder = withoutTrailingSlash(bundlesDir);
  std::string why;
  Fd dir = openOwned(AT_FDCWD, folder, true, why);
  if (dir.get() < 0) {
    if (errno == ENOENT) return out;
    LoadedBundle refused;
    refused.path = bundlesDir;
    refused.error = "bundle folder refused: " + why;
    VXLogError("no bundles loaded from %@: %@", bundlesDir, why);
    out.push_back(std::move(refused));
    return out;
  }
  std::vector<std::string> names;
  {
    // The listing reads a copy of the descriptor, so the checked folder
    // stays open for the loads below.
    int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing && copy >= 0) ::close(copy);
    while (listing) {
      const dirent* e = ::readdir(listing);
      if (!e) break;
      std::string n = e->d_name;
      if (n.size() > 11 && n.ends_with(".mailbundle")) names.push_back(n);
    }
    if (listing) ::closedir(listing);
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  for (const auto& n : names) out.push_back(loadBundleAt(registry, dir.get(), n, prefix + n));
  return out;
}

}  // namespace vx::mailhost
