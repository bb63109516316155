/*
 * Tests the sidebar bookmarks, network drives and login item against a temporary home folder and a
 * shell script that takes the place of gio. SetUp points the environment and the drive
 * configuration at that folder; a test then picks how the script ends, calls the functions and
 * reads back the files they left: bookmarks, autostart entries, the script's record of its calls,
 * or captured standard error. The environment and the configuration belong to the whole process,
 * so tests of this fixture cannot run side by side in one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/base/DesktopUtils.h"
#include "platform/Spawn.h"

namespace {

// A missing file reads as empty text, so calls() gives "" when the script never ran; tests that
// care about absence ask exists() instead.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content, int mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is closed at the end of this statement. That matters for the script,
  // because Linux refuses to execute a file that is still open for writing.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Sends standard error (where log lines go in tests) to a file while alive.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    // Flushed before the switch, so that text buffered earlier goes to the old target and not into
    // the file.
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    return readFile(path_);
  }

 private:
  void restore() {
    // finish() restores and the destructor calls this again. Without the check the second call
    // would work on a closed descriptor number, which may by then belong to another file.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A fresh HOME with XDG folders, and a stand-in `gio` that appends each call
// ("args | answers") to a file and ends as the test tells it to.
class DesktopUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/vx-desktop-XXXXXX";
    // mkdtemp writes the final name into the buffer it is given, which is why tmpl is a modifiable
    // string.
    home_ = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ + "/run").c_str(), 1);
    bookmarks_ = home_ + "/config/gtk-3.0/bookmarks";
    // The space and "$x" are there on purpose: a program path that went through a shell unquoted
    // would not be found.
    gioDir_ = home_ + "/bin dir $x";
    std::filesystem::create_directories(gioDir_);
    setGioExit("exit 0");
    vx::NetworkDriveConfig config;
    config.gioProgram = gioDir_ + "/gio";
    config.mountTimeout = std::chrono::seconds(20);
    vx::setNetworkDriveConfig(config);
  }
  void TearDown() override {
    // The configuration outlives the fixture and still names a script in the folder deleted below.
    vx::setNetworkDriveConfig({});
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing out of TearDown.
    std::filesystem::remove_all(home_, ec);
  }

  // Rewrites the script with a new ending; the calls recorded so far stay, as they are in another
  // file. The script reads all its input before it ends, turns line breaks into commas and drops
  // the trailing ones, so the lines "alice", "" and "pw" are recorded as "alice,,pw". The tail
  // sets the exit code and any error text.
  void setGioExit(const std::string& tail) {
    writeFile(
        gioDir_ + "/gio",
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "in=$(cat)\n"
        "printf '%s | %s\\n' \"$*\" \"$(printf '%s' \"$in\" | tr '\\n' ',')\" >> \"$d/calls\"\n"
        "env >> \"$d/env\"\n" +
            tail + "\n",
        0755);
  }
  std::string calls() const { return readFile(gioDir_ + "/calls"); }

  std::string home_;
  std::string bookmarks_;
  std::string gioDir_;
};

TEST_F(DesktopUtilsTest, RootFolderBecomesTheSingleFirstBookmark) {
  // The trailing "/" and the space test the conversion: the bookmark has neither, only "%20" and
  // no slash at the end.
  const std::string root = home_ + "/Vexa Drive/";
  const std::string uri = "file://" + home_ + "/Vexa%20Drive";
  writeFile(bookmarks_, "file:///music Music\nsmb://host/x Share\n");
  vx::addFavoriteItemInFinder(root);
  vx::addFavoriteItemInFinder(root);
  EXPECT_EQ(readFile(bookmarks_), uri + "\nfile:///music Music\nsmb://host/x Share\n");

  // Another writer's spelling of the same folder (trailing "/", other
  // escapes) is found and replaced too.
  writeFile(bookmarks_, "file:///music Music\nfile://" + home_ + "/Vexa%20Driv%65/ Old\n");
  // "%65" is an escaped "e", so the line decodes to the same folder; it goes together with its
  // label "Old".
  vx::addFavoriteItemInFinder(root);
  EXPECT_EQ(readFile(bookmarks_), uri + "\nfile:///music Music\n");

  vx::removeFavoriteItemInFinder(root);
  EXPECT_EQ(readFile(bookmarks_), "file:///music Music\n");
}

TEST_F(DesktopUtilsTest, RemoveLeavesUnresolvableAndUnrelatedBookmarksAlone) {
  // Near misses for /r/VexaDrive: another host, another scheme, a longer name, a shorter name and
  // a line that is no address. A plain text prefix test would wrongly take the third.
  const std::string content =
      "file://otherhost/r/VexaDrive\n"
      "smb://r/VexaDrive\n"
      "file:///r/VexaDriveX\n"
      "file:///r/Vexa\n"
      "garbage line\n";
  writeFile(bookmarks_, content, 0640);
  auto before = std::filesystem::last_write_time(bookmarks_);
  vx::removeFavoriteItemInFinder("/r/VexaDrive/");
  EXPECT_EQ(readFile(bookmarks_), content);
  // The unchanged time shows that the file was not even rewritten with the same content.
  EXPECT_EQ(std::filesystem::last_write_time(bookmarks_), before);

  // No bookmarks file at all: nothing is created.
  std::filesystem::remove(bookmarks_);
  vx::removeFavoriteItemInFinder("/r/VexaDrive/");
  EXPECT_FALSE(std::filesystem::exists(bookmarks_));
}

TEST_F(DesktopUtilsTest, MountedDriveIsBookmarkedOnceAndPasswordStaysSecret) {
  // Quotes, spaces and "$(id)" would come out changed if a shell ever expanded the password, and
  // the record below is compared exactly.
  const std::string password = "pa55 'w\"ord' $(id)";
  StderrCapture log(home_ + "/stderr");
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", password, "smb://files.example/group",
                                          vx::localSambaGroupPath(), "Group"),
            vx::kQVSuccess);
  // Already mounted counts as mounted and the bookmark is not duplicated.
  setGioExit("echo 'gio: smb://files.example/group/: Location is already mounted' >&2; exit 2");
  // The script now ends with 2, so success here must come from the error text and not from the
  // exit code.
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", password, "smb://files.example/group",
                                          vx::localSambaGroupPath(), "Group"),
            vx::kQVSuccess);
  std::string logged = log.finish();

  EXPECT_EQ(readFile(bookmarks_), "file://" + home_ + "/run/gvfs/group Group\n");
  // Three answers reach standard input: the user name, an empty line and the password. The
  // arguments left of the bar hold only the address.
  EXPECT_EQ(calls(), "mount smb://files.example/group | alice,," + password + "\n" +
                         "mount smb://files.example/group | alice,," + password + "\n");
  EXPECT_NE(logged.find("Mount With User Name:alice, Host:smb://files.example/group"),
            std::string::npos);
  EXPECT_NE(logged.find("Mount Result:0 (On 10.8+)"), std::string::npos);
  EXPECT_EQ(logged.find("pa55"), std::string::npos);
  // The script also dumps its environment, so this covers the other way a password could show up
  // outside standard input.
  EXPECT_EQ(readFile(gioDir_ + "/env").find("pa55"), std::string::npos);
}

TEST_F(DesktopUtilsTest, FailedMountReturnsMinus18AndLeavesTheSidebarAlone) {
  writeFile(bookmarks_, "file:///keep\n");
  setGioExit("echo 'gio: Failed to mount Windows share: Permission denied' >&2; exit 2");
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", "wrong", "smb://h/personal",
                                          vx::localSambaPersonalPath(), "Personal"),
            vx::kQVMountFailed);
  // Refused before gio runs: another scheme, or a line break that would
  // answer one more prompt.
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", "p", "file:///etc", "/x", "X"),
            vx::kQVMountFailed);
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", "p\nq", "smb://h/g", "/x", "X"),
            vx::kQVMountFailed);
  vx::NetworkDriveConfig config = vx::networkDriveConfig();
  // A program that cannot be started gives the same result as a failed mount.
  config.gioProgram = home_ + "/no-gio";
  vx::setNetworkDriveConfig(config);
  EXPECT_EQ(vx::addFavoriteVolumeInFinder("alice", "p", "smb://h/g", "/x", "X"),
            vx::kQVMountFailed);
  EXPECT_EQ(readFile(bookmarks_), "file:///keep\n");
  // One record for four attempts: the refused ones never reached the script.
  EXPECT_EQ(calls(), "mount smb://h/personal | alice,,wrong\n");
}

TEST_F(DesktopUtilsTest, RemoveVolumesUnmountsBothDrivesAndIgnoresErrors) {
  EXPECT_EQ(vx::localSambaPersonalPath(), home_ + "/run/gvfs/personal");
  vx::NetworkDriveConfig config = vx::networkDriveConfig();
  config.host = "Files.Example";
  vx::setNetworkDriveConfig(config);
  // With a host set, the path takes the form of a gvfs share folder, with the host in lower case.
  EXPECT_EQ(vx::localSambaGroupPath(),
            home_ + "/run/gvfs/smb-share:server=files.example,share=group");
  config.host.clear();
  config.volumesBase = home_ + "/vol umes";
  vx::setNetworkDriveConfig(config);
  EXPECT_EQ(vx::localSambaGroupPath(), home_ + "/vol umes/group");

  setGioExit("echo 'gio: not mounted' >&2; exit 2");
  // Both unmounts fail with 2, yet the second is still tried and the result is success.
  EXPECT_EQ(vx::removeFavoriteVolumeInFinder(), vx::kQVSuccess);
  EXPECT_EQ(calls(), "mount -u " + home_ + "/vol umes/personal | \nmount -u " + home_ +
                         "/vol umes/group | \n");
  EXPECT_FALSE(std::filesystem::exists(bookmarks_));

  // With the host known, the shares are unmounted by their addresses.
  config.host = "files.example";
  vx::setNetworkDriveConfig(config);
  // The script appends, so the earlier record has to go before the next comparison.
  std::filesystem::remove(gioDir_ + "/calls");
  // volumesBase is still set, so this also shows that a known host takes precedence over the
  // folder.
  EXPECT_EQ(vx::removeFavoriteVolumeInFinder(), vx::kQVSuccess);
  EXPECT_EQ(calls(),
            "mount -u smb://files.example/personal | \nmount -u smb://files.example/group | \n");
}

TEST_F(DesktopUtilsTest, LoginItemIsOneAutostartEntryAndAllCopiesGo) {
  const std::string exe = vx::platform::selfExecutablePath();
  const std::string folder = home_ + "/config/autostart";
  const std::string entry = folder + "/" + vx::kLoginItemEntryName + ".desktop";
  vx::addAppAsLoginItem();
  // The second call must end in the same file, which the count of 1 below confirms.
  vx::addAppAsLoginItem();
  std::string content = readFile(entry);
  EXPECT_NE(content.find("Exec=\"" + exe + "\"\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Name=VexaDrive\n"), std::string::npos);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1);

  // A copy made by hand, and an unrelated entry.
  writeFile(folder + "/copy.desktop", "[Desktop Entry]\nType=Application\nExec=" + exe + " -73\n");
  // The copy has another file name, an unquoted path and an extra argument, so entries must be
  // matched by the program they start.
  writeFile(folder + "/other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n");
  vx::deleteAppFromLoginItem();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(folder + "/copy.desktop"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/other.desktop"));
}

}  // namespace
