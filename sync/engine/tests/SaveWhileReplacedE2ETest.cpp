// A file an editor holds open while the other device's new version of it
// comes in (see EngineWorld2E.h for the engine world). The editor saves in
// place, through the descriptor it opened before: a save that lands after
// the new version took the name must not vanish with the old file, and
// neither must the old file when the new version cannot be placed.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/EngineWorld2E.h"
#include "sync/tasks/DownModifyFileTask.h"

namespace vx::testing {
namespace {

// Runs `change` with the file's path inside every modified-file download
// at `step` (by default once the new version holds the name and before the
// old file is looked at again), for as long as the guard lives.
class WhileReplacingAFile {
 public:
  using Step = DownModifyFileTask::PlacingStep;
  explicit WhileReplacingAFile(std::function<void(const std::string&)> change,
                               Step at = Step::kNewVersionPlaced) {
    DownModifyFileTask::setPlacingHook(
        [change = std::move(change), at](Step step, const std::string& p) {
          if (step == at) change(p);
        });
  }
  ~WhileReplacingAFile() { DownModifyFileTask::setPlacingHook(nullptr); }
  WhileReplacingAFile(const WhileReplacingAFile&) = delete;
  WhileReplacingAFile& operator=(const WhileReplacingAFile&) = delete;
};

// Everything in the cache folder, files and folders, relative to it.
std::set<std::string> cacheEntries(const std::string& root) {
  std::set<std::string> out;
  const std::string cache = root + ".movari.cache";
  if (!fs::exists(cache)) return out;
  for (const auto& e : fs::recursive_directory_iterator(cache)) {
    out.insert(e.path().string().substr(cache.size()));
  }
  return out;
}

// The files the cache folder gained since `before`, with their content.
std::map<std::string, std::string> cacheFilesAdded(const std::string& root,
                                                   const std::set<std::string>& before) {
  std::map<std::string, std::string> out;
  for (const auto& e : cacheEntries(root)) {
    const std::string path = root + ".movari.cache" + e;
    if (before.count(e) == 0 && fs::is_regular_file(path)) out[e] = readFile(path);
  }
  return out;
}

struct HeldSave {
  const char* name;
  const char* saved;  // what the editor writes after the placing; null: nothing
  const char* later;  // what it writes once the download is done; null: nothing
};

void PrintTo(const HeldSave& c, std::ostream* os) { *os << c.name; }

class SaveWhileReplaced : public EngineE2E, public ::testing::WithParamInterface<HeldSave> {};

TEST_P(SaveWhileReplaced, KeepsTheSaveAsAConflictCopyAndLeavesNothingElse) {
  const char* saved = GetParam().saved;
  const std::string path = root_ + "f.bin";
  writeFile(path, "first version");
  start();
  ASSERT_TRUE(settle());
  expectTreesAgree();
  const auto cacheBefore = cacheEntries(root_);

  // The editor opened the synchronised file and keeps it open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } closeAtEnd{fd};

  std::atomic<int> placed{0};
  std::atomic<bool> wrote{false};
  WhileReplacingAFile during([&](const std::string& p) {
    if (p != path || placed.load() > 0) return;
    if (saved) {
      const size_t n = std::strlen(saved);
      wrote = ::pwrite(fd, saved, n, 0) == static_cast<ssize_t>(n) &&
              ::ftruncate(fd, static_cast<off_t>(n)) == 0;
    }
    placed = 1;
  });
  const std::string other = "second version, from the other device";
  ASSERT_NE(service_->putFileAt(uid_, "/f.bin", other), 0);
  ASSERT_TRUE(stepUntil([&] { return placed.load() > 0; }));
  ASSERT_TRUE(settle());

  EXPECT_EQ(readFile(path), other);
  std::map<std::string, std::string> expected{{"/f.bin", MD5String(other)}};
  if (saved) {
    ASSERT_TRUE(wrote.load());
    std::string copy;
    for (const auto& [rel, md5] : local()) {
      if (rel.starts_with("/f(冲突") && rel.ends_with(").bin")) copy = rel;
    }
    ASSERT_FALSE(copy.empty()) << "no conflict copy beside the new version";
    EXPECT_EQ(readFile(root_ + copy.substr(1)), saved);
    expected[copy] = MD5String(saved);
  }
  EXPECT_EQ(serviceTree(), expected);
  expectTreesAgree();
  if (saved) {
    EXPECT_EQ(cacheEntries(root_), cacheBefore);
    return;
  }
  // Still open for writing when the download ended: the old file stays in
  // the dated cache folder, and a later save through the descriptor is
  // found there (and changes nothing synchronised).
  const char* later = GetParam().later;
  if (later) {
    const size_t n = std::strlen(later);
    ASSERT_EQ(::pwrite(fd, later, n, 0), static_cast<ssize_t>(n));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(n)), 0);
    ASSERT_TRUE(settle());
  }
  const auto added = cacheFilesAdded(root_, cacheBefore);
  ASSERT_EQ(added.size(), 1u) << "the old file is not in the cache folder";
  EXPECT_TRUE(added.begin()->first.ends_with("/f(deleted " + MD5String("first version") + ").bin"))
      << added.begin()->first;
  EXPECT_EQ(added.begin()->second, later ? later : "first version");
  EXPECT_EQ(serviceTree(), expected);
  expectTreesAgree();
}

INSTANTIATE_TEST_SUITE_P(, SaveWhileReplaced,
                         ::testing::Values(HeldSave{"SaveAfterThePlacing",
                                                    "saved here while the other version came in",
                                                    nullptr},
                                           HeldSave{"NoSave", nullptr, nullptr},
                                           HeldSave{"SaveAfterTheDownload", nullptr,
                                                    "saved here after the other version came in"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The new version cannot take the name because another program's file
// took it just after the old file was set aside (a save by rename): the
// old file, set aside, is then never removed. The retry keeps the other
// program's file as a conflict copy and places the new version.
TEST_F(EngineE2E, AnOldFileSetAsideStaysWhenTheNewVersionCannotBePlaced) {
  const std::string path = root_ + "f.bin";
  writeFile(path, "first version");
  start();
  ASSERT_TRUE(settle());
  const auto cacheBefore = cacheEntries(root_);

  std::atomic<bool> taken{false};
  WhileReplacingAFile during(
      [&](const std::string& p) {
        if (p != path || taken.exchange(true)) return;
        writeFile(path + ".tmp", "written by another program");
        fs::rename(path + ".tmp", path);
      },
      WhileReplacingAFile::Step::kOldFileSetAside);
  const std::string other = "second version, from the other device";
  ASSERT_NE(service_->putFileAt(uid_, "/f.bin", other), 0);
  ASSERT_TRUE(stepUntil([&] { return taken.load(); }));
  ASSERT_TRUE(settle());

  const auto added = cacheFilesAdded(root_, cacheBefore);
  ASSERT_EQ(added.size(), 1u) << "the old file set aside is gone";
  EXPECT_EQ(added.begin()->second, "first version");
  EXPECT_EQ(readFile(path), other);
  std::string copy;
  for (const auto& [rel, md5] : local()) {
    if (rel.starts_with("/f(冲突") && rel.ends_with(").bin")) copy = rel;
  }
  ASSERT_FALSE(copy.empty()) << "no conflict copy beside the new version";
  EXPECT_EQ(readFile(root_ + copy.substr(1)), "written by another program");
  EXPECT_EQ(serviceTree(),
            (std::map<std::string, std::string>{{"/f.bin", MD5String(other)},
                                                {copy, MD5String("written by another program")}}));
  expectTreesAgree();
}

}  // namespace
}  // namespace vx::testing
