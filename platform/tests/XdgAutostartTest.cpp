/*
 * Checks the quoting of Exec lines as text, then through a real launch by gio, and then how
 * entries are installed, read and removed in a temp folder. A command passes two layers on its way
 * into an entry, formatExecArguments and then escapeKeyFileString, and reading undoes them in the
 * opposite order.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/Spawn.h"
#include "platform/XdgAutostart.h"
#include "platform/tests/TestFiles.h"

using namespace std::chrono_literals;
using vx::platform::XdgAutostart;
using vx::platform::test::fileMode;
using vx::platform::test::kNastyName;
using vx::platform::test::readFile;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;

TEST(XdgAutostart, ExecQuotingRoundTrips) {
  std::vector<std::string> argv = {"/opt/my app/$x/`y`/\"q\"/back\\slash/100%/new\nline", "-73", "",
                                   "a'b"};
  std::string value = vx::platform::formatExecArguments(argv);
  // The percent sign is doubled so that a literal "%u" is not taken for a field code and replaced
  // at launch.
  EXPECT_EQ(vx::platform::formatExecArguments({"/usr/bin/vexa drive", "%u"}),
            "\"/usr/bin/vexa drive\" \"%%u\"");
  std::string line = vx::platform::escapeKeyFileString(value);
  // A key file holds one value per line, so a raw newline would cut the command short.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  std::vector<std::string> back;
  ASSERT_TRUE(vx::platform::parseExecArguments(vx::platform::unescapeKeyFileString(line), back));
  EXPECT_EQ(back, argv);

  // Two spaces separate like one and make no empty argument; "%%" comes back as a single "%".
  ASSERT_TRUE(vx::platform::parseExecArguments("plain  two \"th ree\" 50%%", back));
  EXPECT_EQ(back, (std::vector<std::string>{"plain", "two", "th ree", "50%"}));
  EXPECT_FALSE(vx::platform::parseExecArguments("\"unterminated", back));
  // A backslash before an ordinary letter inside quotes fails the whole parse instead of being
  // passed through.
  EXPECT_FALSE(vx::platform::parseExecArguments("\"bad \\escape\"", back));
}

// GLib's own desktop-entry launcher is the reader that matters: the entry
// must start the program in a folder with a hostile name, with its argument.
// (GLib checks that the program exists before expanding "%%", so a "%" in the
// program's own path is left to the round-trip test above.)
TEST(XdgAutostart, GioLaunchesTheEntryWithTheExactPath) {
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio not installed";
  TempDir dir;
  std::string name = kNastyName;
  std::erase(name, '%');
  std::string folder = dir.path() + "/" + name;
  std::filesystem::create_directories(folder);
  std::string program = folder + "/vexa drive";
  // The script writes its own path and each argument on a line of its own, into "out" beside
  // itself. The file thus appears in `folder` only if $0 arrived intact.
  writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/out\"\n", 0755);

  XdgAutostart autostart(dir.path() + "/autostart");
  ASSERT_EQ(autostart.install("com.halvorn.VexaDrive", "VexaDrive", {program, "--x=$HOME 100%"}),
            0);
  std::string entry = autostart.entryPath("com.halvorn.VexaDrive");
  EXPECT_EQ(fileMode(entry), 0600u);

  vx::platform::SpawnRequest req;
  req.argv = {"/usr/bin/gio", "launch", entry};
  vx::platform::SpawnResult r;
  ASSERT_EQ(vx::platform::runProcess(req, 20s, r), 0);
  ASSERT_EQ(r.exitStatus, 0);
  // gio launch does not wait for the program; wait for its output.
  std::string out;
  // readFile gives "" for a file that does not exist yet, so an empty result means keep waiting.
  for (int i = 0; i < 3000 && out.empty(); ++i) {  // 60 s at most
    std::this_thread::sleep_for(20ms);
    out = readFile(folder + "/out");
  }
  EXPECT_EQ(out, program + "\n--x=$HOME 100%\n");
}

TEST(XdgAutostart, RemovesEveryEntryOfTheProgramAndNothingElse) {
  TempDir dir;
  XdgAutostart autostart(dir.path());
  const std::string program = std::string("/opt/") + kNastyName + "/vexadrive";
  ASSERT_EQ(autostart.install("a", "A", {program}), 0);
  // An entry belongs to the program whatever arguments follow, so this one must go as well.
  ASSERT_EQ(autostart.install("b", "B", {program, "-73"}), 0);
  // Near misses on both sides: this path is the program's plus "2", and the next entry's, "/opt/",
  // is its first five characters. Only the whole path may match.
  ASSERT_EQ(autostart.install("other", "O", {program + "2"}), 0);
  writeFile(dir.path() + "/hand.desktop",
            "[Desktop Entry]\nName=Hand\nExec=" + program.substr(0, 5) + "\n");
  // A command that cannot be parsed matches no program: the entry stays and the removal still
  // returns 0.
  writeFile(dir.path() + "/broken.desktop", "[Desktop Entry]\nExec=\"unterminated\n");
  // The Exec of the other group comes first and must be passed over; the blanks around "=" are not
  // part of the value, and "%U" is kept as written.
  writeFile(dir.path() + "/group.desktop",
            "[Other Group]\nExec=/opt/x\n[Desktop Entry]\nExec = /usr/bin/foo %U\n");
  std::vector<std::string> cmd;
  ASSERT_TRUE(XdgAutostart::readCommand(dir.path() + "/group.desktop", cmd));
  EXPECT_EQ(cmd, (std::vector<std::string>{"/usr/bin/foo", "%U"}));

  int removed = 0;
  ASSERT_EQ(autostart.removeEntriesFor(program, removed), 0);
  EXPECT_EQ(removed, 2);
  // A set, because directory_iterator returns names in no fixed order.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"other.desktop", "hand.desktop", "broken.desktop",
                                         "group.desktop"}));

  XdgAutostart missing(dir.path() + "/missing");
  // A folder that does not exist counts as nothing to remove, and `removed` is reset from 2 to 0.
  EXPECT_EQ(missing.removeEntriesFor(program, removed), 0);
  EXPECT_EQ(removed, 0);
  // A "/" in the id would lead to a path below another folder, so it is refused, as is a program
  // without an absolute path.
  EXPECT_EQ(autostart.install("x/y", "X", {program}), EINVAL);
  EXPECT_EQ(autostart.install("x", "X", {"relative"}), EINVAL);
}
