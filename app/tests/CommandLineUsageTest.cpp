// `VexaDrive --help`: the usage on standard output and exit status 0, with
// no display, no session bus and nothing started (no store, no lock, no
// autostart entry in the home folder). An option the program does not know
// gives one line naming it and the usage on standard error and exit status
// 2, just as bare; the arguments a restart and the desktop pass are taken.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "app/CommandLineUsage.h"
#include "app/tests/HubWorld.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Only what a bare console login has: no display of any kind, no session
// bus, no platform plug-in chosen; the home folder is `home`.
QProcessEnvironment bareConsole(const TempDir& home) {
  QProcessEnvironment env;
  env.insert("PATH", qEnvironmentVariable("PATH"));
  env.insert("HOME", QString::fromStdString(home.path()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path() + "/.config"));
  env.insert("XDG_DATA_HOME", QString::fromStdString(home.path() + "/.local/share"));
  env.insert("XDG_CACHE_HOME", QString::fromStdString(home.path() + "/.cache"));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path()));
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  return env;
}

TEST(CommandLineUsage, HelpPrintsTheUsageAndEndsWithoutADisplayOrStartingAnything) {
  guiApp();
  for (const QStringList& arguments :
       {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--command", "--help"},
        QStringList{"vexadrive://share?hid=1", "--help"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    TempDir home;
    QProcess p;
    p.setProcessEnvironment(bareConsole(home));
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

TEST(CommandLineUsage, UnknownOptionPrintsOneLineAndTheUsageAndExits2WithoutADisplay) {
  guiApp();
  struct Case {
    QStringList arguments;
    const char* line;  // the first line on standard error
  };
  const Case cases[] = {
      {{"--version"}, "VexaDrive: unknown option '--version'"},
      {{"--bogus"}, "VexaDrive: unknown option '--bogus'"},
      {{"-v"}, "VexaDrive: unknown option '-v'"},
      {{"-73x"}, "VexaDrive: unknown option '-73x'"},
      // Behind what a restart or the desktop passes, and behind Qt's own.
      {{"-73", "--bogus"}, "VexaDrive: unknown option '--bogus'"},
      {{"vexadrive://share?hid=12|34", "--version"}, "VexaDrive: unknown option '--version'"},
      {{"-platform", "offscreen", "--bogus"}, "VexaDrive: unknown option '--bogus'"},
      {{"vexadrive://share?hid=1", "--command", "openFolder"},
       "VexaDrive: --command must be the first argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    TempDir home;
    QProcess p;
    p.setProcessEnvironment(bareConsole(home));
    p.start(VX_APP_PROGRAM, c.arguments);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 2) << err.toStdString();
    EXPECT_EQ(err.section('\n', 0, 0).toStdString(), c.line);
    EXPECT_TRUE(err.section('\n', 1).startsWith("usage: VexaDrive")) << err.toStdString();
    EXPECT_TRUE(err.contains("2  usage error"));
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing was started";
  }
}

// Which starts go ahead: a restart's reason codes (negative ones too), links,
// and Qt's own options with their values; any other dash word is refused.
TEST(CommandLineUsage, StartArgumentsTakeReasonCodesLinksAndQtOptions) {
  using Args = std::vector<std::string>;
  struct Case {
    Args arguments;
    StartArguments expected;
  };
  const Case cases[] = {
      {{}, StartArguments::Start},
      {{"0"}, StartArguments::Start},
      {{"-73"}, StartArguments::Start},
      {{"-201"}, StartArguments::Start},
      {{"-202"}, StartArguments::Start},
      {{"20009"}, StartArguments::Start},
      {{"-73", "--keyring-refused"}, StartArguments::Start},
      {{"vexadrive://share?hid=12|34", "vexadrive:open"}, StartArguments::Start},
      {{"-platform", "offscreen"}, StartArguments::Start},
      {{"--platform", "offscreen", "-73"}, StartArguments::Start},
      {{"-style=fusion", "-reverse"}, StartArguments::Start},
      {{"-session", "1234abcd_5678"}, StartArguments::Start},
      {{"-display", ":1", "-geometry", "10x10"}, StartArguments::Start},
      {{"-h"}, StartArguments::Help},
      {{"-73", "--help"}, StartArguments::Help},
      {{"--version"}, StartArguments::UsageError},
      {{"-"}, StartArguments::UsageError},
      {{"--"}, StartArguments::UsageError},
      {{"-7-3"}, StartArguments::UsageError},
      {{"-reverse=yes"}, StartArguments::UsageError},
      {{"-platformx"}, StartArguments::UsageError},
      {{"0", "--command", "openFolder"}, StartArguments::UsageError},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    std::string error;
    EXPECT_EQ(checkStartArguments(c.arguments, error), c.expected) << joined;
    EXPECT_EQ(error.empty(), c.expected != StartArguments::UsageError) << joined << error;
  }
}

}  // namespace
}  // namespace vx::test
