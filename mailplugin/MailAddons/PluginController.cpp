/*
 * Runs the start-up steps against the host's runtime, reporting problems to the log and not to the
 * caller.
 */
#include "mailplugin/MailAddons/PluginController.h"

#include "foundation/base/Log.h"
#include "mailplugin/HostRuntime.h"
#include "mailplugin/MailAddons/VXEditor.h"
#include "mailplugin/VXChooser.h"

namespace vx::mail::PluginController {

void installPlugins(mailrt::Runtime& runtime) {
  // The code is only logged: a failed hand-off does not stop the image or the editor additions
  // from being installed.
  const int32_t code = VXChooser::initChooser([] {
    // Which user, and whether tokens came with it; never the tokens.
    VXLogInfo("userID = %lld, accessToken: %@, refreshToken: %@",
              static_cast<long long>(VXChooser::getUserID()),
              VXChooser::getAccessToken() ? "present" : "absent",
              VXChooser::getRefreshToken() ? "present" : "absent");
  });
  VXLogInfo("return code is %d", code);
  loadImages(runtime);
  VXEditor::install(runtime);
}

void loadImages(mailrt::Runtime& runtime) {
  const std::string path = pathForResource("logo.png");
  // A missing file and a registration the host refuses end in the same log line.
  if (path.empty() || !runtime.registerImage("logo.png", path)) {
    VXLogError("no image logo.png in the bundle");
  }
}

}  // namespace vx::mail::PluginController
