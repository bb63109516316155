// The plug-in's start-up, run once from the principal class's initialiser:
// the hand-off with VexaDrive, the toolbar image, and the compose-window
// additions, in that order. Main thread only.
#pragma once

#include "mailplugin/host/MailRuntime.h"

namespace vx::mail::PluginController {

void installPlugins(mailrt::Runtime& runtime);
// Registers the bundle's "logo.png" under that name in the host, when the
// bundle has one.
void loadImages(mailrt::Runtime& runtime);

}  // namespace vx::mail::PluginController
