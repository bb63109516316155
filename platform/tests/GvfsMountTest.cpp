/*
 * Runs GvfsMount against a shell script that takes the place of gio and records what it was given.
 * Each test picks the script's ending (an exit status, an error text or a hang), then checks the
 * reported outcome and the recorded files. The recordings show that the password arrives on
 * standard input alone, that arguments arrive unsplit, and that refused input starts no program.
 */
#include <gtest/gtest.h>

#include "platform/GvfsMount.h"
#include "platform/tests/TestFiles.h"

using namespace std::chrono_literals;
using vx::platform::GvfsMount;
using vx::platform::test::kNastyName;
using vx::platform::test::readFile;
using vx::platform::test::TempDir;
using vx::platform::test::writeFile;

namespace {

// A stand-in `gio` program: records its arguments, environment and standard
// input beside itself, answers like gio's prompts do, then runs `tail`.
struct FakeGio {
  TempDir dir;
  std::string folder;
  std::string program;

  explicit FakeGio(const std::string& tail) {
    folder = dir.path() + "/" + kNastyName;
    std::filesystem::create_directories(folder);
    program = folder + "/gio";
    // Each argument goes on its own line of "args", so a split argument would show as an extra
    // line. The three reads take one line of standard input each, in the order user, domain,
    // password; IFS= and -r keep blanks and backslashes intact. The tail comes last, so the
    // recordings exist even when it fails or hangs.
    writeFile(program,
              "#!/bin/sh\n"
              "d=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" > \"$d/args\"\n"
              "env > \"$d/env\"\n"
              "printf 'User [me]: '; IFS= read -r user\n"
              "printf 'Domain [WORKGROUP]: '; IFS= read -r domain\n"
              "printf 'Password: '; IFS= read -r pass\n"
              "printf '%s|%s|%s\\n' \"$user\" \"$domain\" \"$pass\" > \"$d/answers\"\n" +
                  tail + "\n",
              0755);
  }
  std::string file(const char* name) const { return readFile(folder + "/" + name); }
};

}  // namespace

TEST(GvfsMount, PasswordGoesOnlyThroughStandardInput) {
  FakeGio gio("exit 0");
  const std::string password = "s3cr$t `pw` \"x\" with blanks";
  setenv("VX_UNRELATED", "kept", 1);
  // A foreign locale in the parent shows that the child's LC_ALL is replaced by C, while unrelated
  // variables pass through.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  GvfsMount::Result r =
      GvfsMount(gio.program, 20s).mount("smb://files.example/group", "alice", password);
  EXPECT_EQ(r.outcome, GvfsMount::Outcome::Succeeded);
  EXPECT_EQ(gio.file("args"), "mount\nsmb://files.example/group\n");
  // The empty middle field is the domain prompt, answered with a bare newline; without that line
  // the password would land in the domain.
  EXPECT_EQ(gio.file("answers"), "alice||" + password + "\n");
  std::string env = gio.file("env");
  EXPECT_EQ(env.find("s3cr"), std::string::npos);
  EXPECT_NE(env.find("LC_ALL=C\n"), std::string::npos);
  EXPECT_EQ(env.find("de_DE"), std::string::npos);
  EXPECT_NE(env.find("VX_UNRELATED=kept"), std::string::npos);
  EXPECT_EQ(r.message.find("s3cr"), std::string::npos);
}

TEST(GvfsMount, TellsFailureAlreadyMountedAndTimeOutApart) {
  FakeGio failing(
      "echo 'gio: smb://h/g: Failed to mount Windows share: Permission denied' >&2; exit 2");
  GvfsMount::Result r = GvfsMount(failing.program, 20s).mount("smb://h/g", "u", "wrong");
  EXPECT_EQ(r.outcome, GvfsMount::Outcome::Failed);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.message.find("Permission denied"), std::string::npos);

  // The exit status is 2 as in the failure above, so only the message text tells the two outcomes
  // apart.
  FakeGio mounted("echo 'gio: smb://h/g: Location is already mounted' >&2; exit 2");
  EXPECT_EQ(GvfsMount(mounted.program, 20s).mount("smb://h/g", "u", "p").outcome,
            GvfsMount::Outcome::AlreadyMounted);

  // With exec, sleep replaces the shell, so the process that overruns the 300 ms limit is the very
  // one that was started, not a child of it.
  FakeGio hanging("exec sleep 30");
  EXPECT_EQ(GvfsMount(hanging.program, 300ms).mount("smb://h/g", "u", "p").outcome,
            GvfsMount::Outcome::TimedOut);

  EXPECT_EQ(GvfsMount(failing.dir.path() + "/no-such-gio", 5s).mount("smb://h/g", "u", "p").outcome,
            GvfsMount::Outcome::NotStarted);
}

TEST(GvfsMount, RefusesWhatWouldChangeTheCommandOrThePrompts) {
  FakeGio gio("exit 0");
  GvfsMount m(gio.program, 20s);
  // A newline in an answer shifts the later ones: "u\nsecond" would give "second" to the domain
  // prompt and the empty domain line to the password prompt. A location starting with a dash would
  // be read as an option.
  for (auto [location, user, password] : std::vector<std::array<std::string, 3>>{
           {"file:///etc", "u", "p"},
           {"--help", "u", "p"},
           {"smb://h/g", "u\nsecond", "p"},
           {"smb://h/g", "u", "p\nextra answer"},
           {"smb://h/g\n", "u", "p"},
       }) {
    EXPECT_EQ(m.mount(location, user, password).outcome, GvfsMount::Outcome::Refused) << location;
  }
  // The script writes "args" whenever it runs, so its absence proves that none of the refused
  // calls started it.
  EXPECT_FALSE(std::filesystem::exists(gio.folder + "/args"));
  // URI schemes ignore letter case, so the check on the location must too.
  EXPECT_EQ(m.mount("SMB://h/g", "u", "p").outcome, GvfsMount::Outcome::Succeeded);
}

TEST(GvfsMount, UnmountPassesTheLocationAsOneArgument) {
  FakeGio gio("exit 0");
  std::string where = std::string("/run/user/1/gvfs/") + kNastyName;
  EXPECT_EQ(GvfsMount(gio.program, 20s).unmount(where).outcome, GvfsMount::Outcome::Succeeded);
  EXPECT_EQ(gio.file("args"), "mount\n-u\n" + where + "\n");
  // All three reads came back empty: unmounting supplies no answers.
  EXPECT_EQ(gio.file("answers"), "||\n");
  EXPECT_EQ(GvfsMount(gio.program, 20s).unmount("-f").outcome, GvfsMount::Outcome::Refused);
}

TEST(GvfsMount, NamesTheFuseFolderOfAShareAsGvfsDoes) {
  EXPECT_EQ(GvfsMount::smbShareFolderName("Files.Example.COM", "Group"),
            "smb-share:server=files.example.com,share=group");
  EXPECT_EQ(GvfsMount::smbShareFolderName("", "group"), "");
  EXPECT_EQ(GvfsMount::smbShareFolderName("h", "a/b"), "");
  // The comma separates the fields of the name, so this host would yield
  // server=h,share=x,share=group, which reads as another share.
  EXPECT_EQ(GvfsMount::smbShareFolderName("h,share=x", "group"), "");
}
