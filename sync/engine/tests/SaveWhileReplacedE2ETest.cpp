// A file an editor holds open while the other device's new version of it
// comes in (see EngineWorld2E.h for the engine world). The editor saves in
// place, through the descriptor it opened before: a save that lands after
// the new version took the name must not vanish with the old file.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/EngineWorld2E.h"
#include "sync/tasks/DownModifyFileTask.h"

namespace vx::testing {
namespace {

// Runs `change` with the file's path inside every modified-file download,
// once the new version holds the name and before the old file is looked at
// again, for as long as the guard lives.
class WhileReplacingAFile {
 public:
  explicit WhileReplacingAFile(std::function<void(const std::string&)> change) {
    DownModifyFileTask::setAfterPlacingHook(std::move(change));
  }
  ~WhileReplacingAFile() { DownModifyFileTask::setAfterPlacingHook(nullptr); }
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

struct HeldSave {
  const char* name;
  const char* saved;  // what the editor writes after the placing; null: nothing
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
  EXPECT_EQ(cacheEntries(root_), cacheBefore);
}

INSTANTIATE_TEST_SUITE_P(, SaveWhileReplaced,
                         ::testing::Values(HeldSave{"SaveAfterThePlacing",
                                                    "saved here while the other version came in"},
                                           HeldSave{"NoSave", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::testing
