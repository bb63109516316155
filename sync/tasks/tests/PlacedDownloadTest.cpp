// Telling a downloaded file put in place before a crash from anything else
// at its path, by the chunk rows of the download: real files in a temp root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/base/FileDigest.h"
#include "foundation/base/tests/TestSupport.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/PlacedDownload.h"

namespace vx::testing {
namespace {

// The chunk rows a download of `content` records.
std::vector<ChunkStatus> chunksOf(const std::string& content) {
  std::vector<ChunkStatus> out;
  for (size_t at = 0; at < content.size(); at += static_cast<size_t>(kChunkSize)) {
    out.push_back(DeltaTransfer::buildNewChunk(
        std::string_view(content).substr(at, static_cast<size_t>(kChunkSize)),
        static_cast<int64_t>(out.size()), out.empty() ? nullptr : &out.back()));
  }
  return out;
}

TEST(PlacedDownload, OnlyTheExactContentOfTheChunkRowsIsTheDownload) {
  vx::test::TempDir dir;
  const std::string root = dir.path() + "/";
  std::string content(static_cast<size_t>(kChunkSize) + 1000, 'x');
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + i % 26);
  const std::vector<ChunkStatus> chunks = chunksOf(content);
  ASSERT_EQ(chunks.size(), 2u);

  std::string otherByte = content;
  otherByte[static_cast<size_t>(kChunkSize) + 10] = '!';
  const std::vector<ChunkStatus> gap(chunks.begin() + 1, chunks.end());
  struct Case {
    const char* what;
    std::string onDisk;  // written at the path (none for "missing")
    std::vector<ChunkStatus> rows;
    bool isDownload;
  };
  const std::vector<Case> cases = {
      {"the download", content, chunks, true},
      {"chunk rows out of order", content, {chunks[1], chunks[0]}, true},
      {"one byte edited", otherByte, chunks, false},
      {"one byte longer", content + "y", chunks, false},
      {"one chunk short", content.substr(0, static_cast<size_t>(kChunkSize)), chunks, false},
      {"rows with a gap", content, gap, false},
      {"an empty download", "", {}, true},
      {"content where none was downloaded", "z", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::test::writeFile(root + "f.bin", c.onDisk);
    const auto md5 = placedDownloadMD5(localfs::HeldRoot::open(root), root + "f.bin", c.rows);
    EXPECT_EQ(md5.has_value(), c.isDownload);
    if (md5 && c.isDownload) {
      EXPECT_EQ(*md5, MD5String(c.onDisk));
    }
  }
  // A link to the very content is not the download, nor is a missing file
  // or a folder.
  vx::test::writeFile(root + "real.bin", content);
  ASSERT_EQ(::symlink((root + "real.bin").c_str(), (root + "link.bin").c_str()), 0);
  EXPECT_FALSE(placedDownloadMD5(localfs::HeldRoot::open(root), root + "link.bin", chunks));
  EXPECT_FALSE(placedDownloadMD5(localfs::HeldRoot::open(root), root + "missing.bin", chunks));
  std::filesystem::create_directories(root + "folder");
  EXPECT_FALSE(placedDownloadMD5(localfs::HeldRoot::open(root), root + "folder", {}));
}

}  // namespace
}  // namespace vx::testing
