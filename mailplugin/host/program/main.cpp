// vx-mail-host: the small mail host that plug-in bundles are loaded into.
// It reads its settings, loads the bundles of its bundle folder when the
// settings allow it, and opens one compose window ("--compose N" opens N).
#include <QApplication>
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
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--compose") == 0) windows = std::max(1, std::atoi(argv[i + 1]));
  }
  auto& registry = vx::mailhost::ClassRegistry::shared();
  vx::mailhost::registerHostClasses(registry);
  const auto settings = vx::mailhost::MailHostSettings::load();
  if (settings.bundlesAllowed()) {
    vx::mailhost::loadBundles(registry, vx::mailhost::MailHostSettings::bundlesDir());
  } else {
    VXLogInfo("bundles are switched off in %@", vx::mailhost::MailHostSettings::settingsPath());
  }
  std::vector<std::unique_ptr<vx::mailhost::ComposeWindow>> open;
  for (int i = 0; i < windows; ++i) {
    open.push_back(std::make_unique<vx::mailhost::ComposeWindow>(registry));
    open.back()->show();
  }
  return QApplication::exec();
}
