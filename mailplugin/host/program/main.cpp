// vx-mail-host: the small mail host that plug-in bundles are loaded into.
// It reads its settings, loads the bundles of its bundle folder when the
// settings allow it, and opens one compose window ("--compose N" opens N).
// "--check" loads the bundles, prints one line per bundle ("loaded <path>"
// or "failed <path>: <reason>") and exits: 0 when at least one bundle was
// found and all of them loaded, 1 otherwise.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/base/Log.h"
#include "mailplugin/host/BundleLoader.h"
#include "mailplugin/host/ComposeWindow.h"
#include "mailplugin/host/HostClasses.h"
#include "mailplugin/host/MailHostSettings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VexaMail");
  int windows = 1;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) check = true;
    if (std::strcmp(argv[i], "--compose") == 0 && i + 1 < argc) {
      windows = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  auto& registry = vx::mailhost::ClassRegistry::shared();
  vx::mailhost::registerHostClasses(registry);
  const auto settings = vx::mailhost::MailHostSettings::load();
  std::vector<vx::mailhost::LoadedBundle> bundles;
  if (settings.bundlesAllowed()) {
    bundles = vx::mailhost::loadBundles(registry, vx::mailhost::MailHostSettings::bundlesDir());
  } else {
    VXLogInfo("bundles are switched off in %@", vx::mailhost::MailHostSettings::settingsPath());
  }
  if (check) {
    bool ok = !bundles.empty();
    for (const auto& b : bundles) {
      if (b.loaded) {
        std::printf("loaded %s\n", b.path.c_str());
      } else {
        std::printf("failed %s: %s\n", b.path.c_str(), b.error.c_str());
        ok = false;
      }
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
  }
  std::vector<std::unique_ptr<vx::mailhost::ComposeWindow>> open;
  for (int i = 0; i < windows; ++i) {
    open.push_back(std::make_unique<vx::mailhost::ComposeWindow>(registry));
    open.back()->show();
  }
  return QApplication::exec();
}
