// The build tree installed as a user or a package would (`cmake --install`
// into a prefix), for the tests of what an installation puts in place.
#pragma once

#include <QProcess>
#include <QString>
#include <string>

namespace vx::test {

// Installs the build into `prefix`: "" when it worked, else what cmake said.
inline std::string installBuildInto(const std::string& prefix) {
  QProcess install;
  install.start(VX_CMAKE_COMMAND,
                {"--install", VX_BUILD_DIR, "--prefix", QString::fromStdString(prefix)});
  if (!install.waitForFinished(120000)) return "cmake --install did not end in 120 s";
  if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
    return "cmake --install failed: " + install.readAllStandardError().toStdString();
  }
  return {};
}

}  // namespace vx::test
