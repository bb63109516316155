// `VexaDrive --help`: the usage on standard output and exit status 0, with
// no display, no session bus and nothing started (no store, no lock, no
// autostart entry in the home folder).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "app/tests/HubWorld.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(CommandLineUsage, HelpPrintsTheUsageAndEndsWithoutADisplayOrStartingAnything) {
  guiApp();
  for (const QStringList& arguments :
       {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--command", "--help"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    TempDir home;
    // Only what a bare console login has: no display of any kind, no
    // session bus, no platform plug-in chosen.
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path() + "/.config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.path() + "/.local/share"));
    env.insert("XDG_CACHE_HOME", QString::fromStdString(home.path() + "/.cache"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path()));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(VX_APP_PROGRAM, arguments);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* part :
         {"usage: VexaDrive", "vexadrive:", "--command openFolder",
          "--command share|showHistory|deliver|lookOnWeb PATH...",
          "--command copyToRootDir PATH...", "Exit status", "0  every item was accepted",
          "1  an item was refused", "2  usage error", "3  VexaDrive is not running"}) {
      EXPECT_TRUE(out.contains(QString::fromUtf8(part))) << part << "\n" << out.toStdString();
    }
    // Nothing of an instance: the home folder is as it was.
    EXPECT_TRUE(fs::is_empty(home.path()));
  }
}

}  // namespace
}  // namespace vx::test
