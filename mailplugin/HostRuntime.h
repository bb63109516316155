// How the plug-in reaches the mail host's class run time.
//
// The host exports the C entry point kMailRuntimeEntryName; hostRuntime()
// looks it up once in the process (dlsym over every loaded image) and
// returns null when the plug-in does not run inside the host. Tests that
// link the plug-in's code directly hand it a registry instead.
// Main thread only.
#pragma once

#include <string>

#include "mailplugin/host/MailRuntime.h"

namespace vx::mail {

mailrt::Runtime* hostRuntime();
void setHostRuntimeForTesting(mailrt::Runtime* runtime);

// The folder holding the plug-in bundle's resources ("<bundle>/Contents/
// Resources/"), found from the library the plug-in's code was loaded from;
// empty when it is not inside a bundle.
std::string bundleResourcesDir();
void setBundleResourcesDirForTesting(const std::string& dir);
// The path of one resource, empty when the file is missing.
std::string pathForResource(const std::string& name);

}  // namespace vx::mail
