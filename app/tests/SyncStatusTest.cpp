// What the tray shows while the real engine works behind the hub: the
// picture and the tooltip the user reads, through the real status item.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItemWiring.h"
#include "app/SyncEngine.h"
#include "app/tests/HubWorld.h"
#include "foundation/base/FileDigest.h"
#include "platform/qt/RecordingTrayIcon.h"
#include "sync/engine/ContentReads.h"
#include "sync/engine/SyncManagerTexts.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A ramfs at `path`: a file system that keeps no birth time, so a renamed
// file is told from look-alikes by its content.
struct Ramfs {
  explicit Ramfs(std::string at) : path(std::move(at)) {
    fs::create_directories(path);
    mounted = ::mount("none", path.c_str(), "ramfs", 0, "mode=0755") == 0;
    if (!mounted) error = errno;
  }
  ~Ramfs() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted = false;
  int error = 0;
};

// A file renamed in the sync folder on such a file system is read before it
// goes up as a rename. Meanwhile the engine is at work, not waiting on
// anything: the tray shows the syncing picture and says what it does (not
// the warning picture with nothing to read); once the read is done it goes
// up as the same file and the tray says all is synchronised.
TEST(SyncStatus, WhileARenamedFileIsReadTheTraySaysSyncing) {
  HubWorld w;
  Ramfs disk(w.root.substr(0, w.root.size() - 1));
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a ramfs (a file system without birth times) here: "
                 << std::strerror(disk.error);
  }
  w.seedSignedIn();
  std::ofstream(w.root + "a.txt") << "alpha";

  platform::RecordingTrayIcon tray;
  StatusItemController item(tray, *w.logger, w.mainQueue);
  StatusItemAdapter shown(item);
  SyncEngine engine(*w.db, *w.client, *w.logger, Clock::system());
  w.statusItemOverride = &shown;
  w.engineOverride = &engine;
  w.makeHub();
  engine.setHub(*w.hub);
  w.logger->startWith(&item.statusItemView());

  std::atomic<bool> reading{false};
  std::atomic<bool> readMayGo{false};
  vx::setContentReadHook([&](const std::string&, const std::atomic<bool>& stopping) {
    reading = true;
    while (!readMayGo.load() && !stopping.load()) std::this_thread::sleep_for(milliseconds(10));
  });
  // The hub and its engine end first (the engine's reads with them), then
  // the hook and what it uses.
  struct EndInOrder {
    HubWorld& w;
    ~EndInOrder() {
      w.hub->close();
      w.drain();
      w.hub.reset();
      w.logger->startWith(nullptr);
      vx::setContentReadHook({});
    }
  } endInOrder{w};

  // The tray as the user sees it, its tooltip refreshed every 0.5 s.
  auto state = [&] { return tray.iconName() + "\n" + tray.toolTip(); };
  auto showsWithin = [&](const std::function<bool()>& seen) {
    return w.pumpUntil([&] {
      w.clock.advance(milliseconds(500));
      return seen();
    });
  };
  w.hub->startWithCallback(nullptr);
  ASSERT_TRUE(showsWithin([&] {
    return tray.iconName() == "tray_syncdone" && w.service->fileIDAt(w.demoID, "/a.txt") != 0;
  })) << state();
  const int64_t id = w.service->fileIDAt(w.demoID, "/a.txt");

  fs::rename(w.root + "a.txt", w.root + "b.txt");
  ASSERT_TRUE(w.pumpUntil([&] { return reading.load(); }));
  // The engine has nothing else to do while the read is held: it tells the
  // hub what it is doing.
  ASSERT_TRUE(showsWithin([&] {
    return tray.iconName() == "tray_warning" ||
           tray.toolTip().find(kReadingContentTooltip) != std::string::npos;
  })) << state();
  EXPECT_TRUE(tray.iconName().starts_with("tray_syncing")) << tray.iconName();
  EXPECT_NE(tray.toolTip().find(kReadingContentTooltip), std::string::npos) << tray.toolTip();
  EXPECT_EQ(w.service->fileIDAt(w.demoID, "/a.txt"), id) << "changed before the read ended";

  readMayGo = true;
  ASSERT_TRUE(showsWithin([&] {
    return tray.iconName() == "tray_syncdone" &&
           tray.toolTip().find("所有文件都已同步") != std::string::npos &&
           w.service->fileIDAt(w.demoID, "/b.txt") == id;
  })) << state();
  EXPECT_EQ(tray.toolTip().find(kReadingContentTooltip), std::string::npos) << tray.toolTip();
  const std::map<std::string, std::string> want = {{"/b.txt", MD5String("alpha")}};
  EXPECT_EQ(w.service->treeOf(w.demoID), want);
}

}  // namespace
}  // namespace vx::test
