// The check of a finished download's cache file reads the file below the
// folder it holds, whatever the folder's path leads to by then: real files
// in a temp folder whose path is a link, pointed elsewhere before the check.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/base/FileDigest.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/tests/TestSupport.h"
#include "sync/tasks/DownloadSupport.h"
#include "sync/tasks/HeldRoot.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

TEST(CacheCheck, ReadsTheCacheFileOfTheHeldFolderNotWhereItsPathLeadsNow) {
  const std::string wanted = "the service's content";
  const std::string other = "some other content!!!";
  ASSERT_EQ(wanted.size(), other.size());
  struct Case {
    const char* what;
    std::string inHeld;  // the cache file in the folder held
    std::string atPath;  // the same name where the path leads afterwards
    int32_t verdict;
  };
  const Case cases[] = {
      {"the held folder's file is the download", wanted, other, kQVSuccess},
      {"only the other folder's file matches", other, wanted, kQVDataMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::test::TempDir dir;
    const std::string link = dir.path() + "/root";
    fs::create_directories(dir.path() + "/held/.cache");
    fs::create_directories(dir.path() + "/elsewhere/.cache");
    fs::create_directory_symlink(dir.path() + "/held", link);
    vx::test::writeFile(dir.path() + "/held/.cache/f.bin", c.inHeld);
    vx::test::writeFile(dir.path() + "/elsewhere/.cache/f.bin", c.atPath);
    const localfs::HeldRoot root = localfs::HeldRoot::open(link + "/");
    ASSERT_TRUE(root.held());
    fs::remove(link);
    fs::create_directory_symlink(dir.path() + "/elsewhere", link);

    localfs::ItemStat st;
    EXPECT_EQ(verifyCacheContent(root, link + "/.cache/f.bin", static_cast<int64_t>(wanted.size()),
                                 MD5String(wanted), "", &st),
              c.verdict);
  }
}

}  // namespace
}  // namespace vx::testing
