/*
 * Pins down what the base helpers return for MD5 digests, quota text, version order, home folders,
 * renames, copy probes and zip archives. Tests that create files do so in a test::TempDir, so the
 * helpers run against a real file system. Archives made by archiveFile() are read back by
 * readZip() directly through libzip. CaptureSink stands in for the installed log sink during the
 * failure test, which has to put the previous sink back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <map>

#include "foundation/base/Archive.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/FileUtils.h"
#include "foundation/base/Log.h"
#include "foundation/base/QuotaFormat.h"
#include "foundation/base/VersionCompare.h"
#include "foundation/base/tests/TestSupport.h"

namespace vx {
namespace {

TEST(FileMD5, DigestsWholeFilesOfAnySize) {
  test::TempDir dir;
  test::writeFile(dir / "empty", "");
  // An empty file is a success with a digest of its own, while a path that cannot be digested
  // gives nullopt, so the two stay distinguishable.
  EXPECT_EQ(fileMD5(dir / "empty"), std::string(kZeroSizeMD5));
  test::writeFile(dir / "abc", "abc");
  EXPECT_EQ(fileMD5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(fileMD5(dir / "missing"), std::nullopt);
  EXPECT_EQ(fileMD5(dir.path()), std::nullopt) << "a folder has no content to digest";

  // Sizes around the read buffer's edges digest the same as in one block.
  for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{1} << 20,
                      (size_t{1} << 20) + 1, size_t{3} << 20}) {
    std::string data(size, '\0');
    // The pattern differs from one 64 KiB stretch to the next, so a block that is dropped, read
    // twice or taken out of order changes the digest; equal bytes would hide a wrong order.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::writeFile(dir / "big", data);
    EXPECT_EQ(fileMD5(dir / "big"), MD5String(data)) << size;
  }
  // Values below 0x10 must keep their leading zero (0x0a gives "0a"), or the text would fall short
  // of 32 characters.
  unsigned char digest[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f};
  EXPECT_EQ(getMD5StringFromUnsignedChar(digest), "00010aff10000000000000000000007f");
}

TEST(QuotaFormat, StepsOf1024) {
  // The unit follows from the unrounded size: 1048575 KB is one short of a GB, so it stays in MB,
  // where 1023.999 rounds to "1024.0 MB".
  struct Case {
    int64_t kb;
    const char* text;
  } cases[] = {{0, "0 KB"},
               {1023, "1023 KB"},
               {1024, "1.0 MB"},
               {1048575, "1024.0 MB"},
               {1048576, "1.0 GB"},
               {1073741823, "1024.0 GB"},
               {1073741824, "1.0 TB"},
               {-1, "-0.0 TB"},
               {1536, "1.5 MB"}};
  for (const auto& c : cases) EXPECT_EQ(getFormattedQuotaString(c.kb), c.text) << c.kb;
}

TEST(VersionCompare, FirstDifferingComponentDecides) {
  EXPECT_TRUE(isNewVersionAvailable("1.2.3", "1.2.4"));
  // Components compare as numbers; as text, "10" would sort before "9" and the update would be
  // missed.
  EXPECT_TRUE(isNewVersionAvailable("1.9", "1.10"));
  EXPECT_FALSE(isNewVersionAvailable("1.2.3", "1.2.3"));
  EXPECT_FALSE(isNewVersionAvailable("2.0.0", "1.9.9")) << "a higher current component ends it";
  EXPECT_FALSE(isNewVersionAvailable("1.2", "1.2.1")) << "only common components count";
  // A component that is not a number ranks below 1.
  EXPECT_TRUE(isNewVersionAvailable("1.x", "1.1"));
}

TEST(FileUtils, HomeAndDataFolders) {
  // Copied into a string because the pointer from getenv() may not survive the setenv() below.
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/tmp/some-home/", 1);
  // The trailing slash is dropped, which lets "/.local/share" be appended below without doubling
  // it.
  EXPECT_EQ(getUserHomeDir(), "/tmp/some-home");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(getAppSupportDir(), "/tmp/some-home/.local/share");
  ::unsetenv("HOME");
  EXPECT_FALSE(getUserHomeDir().empty()) << "falls back to the password database";
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(FileUtils, RawRename) {
  test::TempDir dir;
  test::writeFile(dir / "a", "A");
  test::writeFile(dir / "b", "B");
  // The target folder does not exist; a failed rename has to leave the source where it was.
  EXPECT_FALSE(renameWithRawFunc(dir / "a", dir / "missing/a"));
  EXPECT_EQ(test::readFile(dir / "a"), "A");
  // An existing target is replaced, as rename(2) does.
  EXPECT_TRUE(renameWithRawFunc(dir / "a", dir / "b"));
  EXPECT_EQ(test::readFile(dir / "b"), "A");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(FileUtils, CopyingAndImmutableProbes) {
  test::TempDir dir;
  std::string path = dir / "f";
  test::writeFile(path, "x");
  EXPECT_FALSE(isFileCopying(path));
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // flock() locks belong to the open file description, so a separate open of the same file
  // conflicts even within one process. Closing this only descriptor releases the lock again.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(isFileCopying(path)) << "another holder has the lock";
  ::close(fd);
  EXPECT_FALSE(isFileCopying(path));
  // True is also the answer for a missing path, so it does not prove that the file exists or is
  // locked.
  EXPECT_TRUE(isFileCopying(dir / "missing"));
  EXPECT_FALSE(isFileImmutable(path));
}

// Entry name -> content (symlinks: their target) of a zip archive.
std::map<std::string, std::string> readZip(const std::string& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  // A failed open returns an empty map, just like an archive without entries; callers that expect
  // no entries must check separately that the file exists.
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(z, i, 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    // Folder entries have names ending in "/" and empty content.
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

struct CaptureSink : LogSink {
  std::vector<std::string> lines;
  void log(LogLevel, std::string_view, std::string_view message) override {
    // Copied, since the view need not outlive the call.
    lines.emplace_back(message);
  }
};

TEST(ArchiveFile, ZipsFolderContentsFilesAndLinks) {
  test::TempDir dir;
  std::string src = dir / "Logs";
  test::writeFile(src + "/movari-2024-05-06.log", "line\n");
  test::writeFile(src + "/sub/报告.txt", "数据");
  std::filesystem::create_directories(src + "/empty");
  std::filesystem::create_symlink("/etc/passwd", src + "/link");
  std::string zip = dir / "logs.zip";
  ASSERT_TRUE(archiveFile(src, zip));
  auto entries = readZip(zip);
  EXPECT_EQ(entries["movari-2024-05-06.log"], "line\n");
  EXPECT_EQ(entries["sub/报告.txt"], "数据");
  // Names are relative to the archived folder, without a leading "Logs/", and a folder gets its
  // own entry even when it holds files.
  EXPECT_TRUE(entries.count("sub/"));
  EXPECT_TRUE(entries.count("empty/"));
  EXPECT_EQ(entries["link"], "/etc/passwd") << "stored as a link, not followed";

  std::string single = dir / "one.zip";
  ASSERT_TRUE(archiveFile(src + "/movari-2024-05-06.log", single));
  EXPECT_EQ(readZip(single).size(), 1u);

  // libzip leaves no file behind for an archive without entries, so this case needs its own check
  // that one appears.
  std::filesystem::create_directories(dir / "nothing");
  ASSERT_TRUE(archiveFile(dir / "nothing", dir / "nothing.zip"));
  EXPECT_TRUE(std::filesystem::exists(dir / "nothing.zip"));
  EXPECT_TRUE(readZip(dir / "nothing.zip").empty());
}

TEST(ArchiveFile, MissingSourceFailsWithOneLogLine) {
  test::TempDir dir;
  auto sink = std::make_shared<CaptureSink>();
  auto previous = setLogSink(sink);
  bool ok = archiveFile(dir / "missing", dir / "out.zip");
  bool badTarget = archiveFile(dir.path(), dir / "no/such/folder/out.zip");
  // Restored before the checks: a failing ASSERT_EQ returns from the test at once and would leave
  // the capturing sink installed for later tests.
  setLogSink(previous);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(badTarget);
  // One line for each of the two failed calls.
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(sink->lines[0], "can't zip file:" + (dir / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
}

}  // namespace
}  // namespace vx
