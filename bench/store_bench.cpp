// Store figures on a real database file: a batch of 10,000 add-file
// statements, the chunk rows of a 10 GiB file, 5,000 chunk completions, a
// folder move over 100,000 rows and a listing of 100,000 rows.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/store/DBAccessor.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An empty TMPDIR counts as unset and falls back to /tmp. mkdtemp overwrites the trailing XXXXXX
// in the string's own buffer, so the returned path is the directory really created; an empty
// string reports failure to main.
std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-store-bench-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

constexpr int64_t kUser = 7;
constexpr int64_t kChunkSize = 2097143;

// Rows differ only in ID, name, size and path; the digest and times are the same for every file.
vx::QVFileInfo fileAt(int64_t id, const std::string& path) {
  vx::QVFileInfo f;
  f.fileID = id;
  f.filePID = 1;
  f.fileName = "file" + std::to_string(id);
  f.fileExt = "bin";
  f.fileSize = 1000 + id;
  f.fileMD5 = "0123456789abcdef0123456789abcdef";
  f.fileVersion = 1;
  f.fileAbsPath = path;
  f.fileCreateTime = 1700000000000;
  f.fileModifyTime = 1700000000000;
  return f;
}

}  // namespace

int main() {
  std::string dir = makeTempDir();
  if (dir.empty()) return 1;
  {
    // The braces end this store's lifetime before the last section opens the same database file
    // with a new DBAccessor.
    vx::DBAccessor store(dir + "/movari.db");
    if (store.initDB(nullptr) != vx::kQVSuccess) return 1;
    store.initWithUserID(kUser, "/home/u/VexaDrive/");

    // 1. 10,000 add-file dictionaries committed in one batch.
    std::vector<vx::SQLDict> dicts;
    auto start = Clock::now();
    for (int64_t i = 1; i <= 10000; ++i) {
      vx::QVFileInfo f = fileAt(i, "/home/u/VexaDrive/batch/f" + std::to_string(i));
      dicts.push_back(store.dictionaryOfAddFile(kUser, f));
    }
    // Building the dictionaries and executing them are timed apart, then added, so the printed
    // cost covers both halves.
    double built = millisSince(start);
    start = Clock::now();
    (void)store.executeUpdateWithSQLDicts(dicts);
    double ran = millisSince(start);
    vx::bench::printFigure("store_add_file_batch_10000_ms", built + ran);
    vx::bench::printFigure("store_add_file_batch_us_per_file", (built + ran) * 1000.0 / 10000);

    // 2. The chunk rows of a 10 GiB file in one transaction.
    const int64_t size = 10LL << 30;
    // Rounds up so that a partial last chunk gets a row: 10737418240 bytes hold 5120 full chunks
    // with 46080 bytes left over, giving 5121.
    const int64_t chunks = (size + kChunkSize - 1) / kChunkSize;
    std::vector<vx::ChunkStatus> progress;
    for (int64_t i = 0; i < chunks; ++i) {
      vx::ChunkStatus c;
      c.chunkID = 1000000 + i;
      // Chunks form a doubly linked list by ID, with -1 marking either end: the first has
      // successor 1000001, and the last, 1000000 + 5120, has predecessor 1005119.
      c.pioneerChunkID = i == 0 ? -1 : 1000000 + i - 1;
      c.succeedingChunkID = i + 1 == chunks ? -1 : 1000000 + i + 1;
      c.startPosition = i * kChunkSize;
      // Full length for every chunk but the last, which gets the remaining 46080 bytes.
      c.length = std::min(kChunkSize, size - i * kChunkSize);
      c.weakCheckSum = 0x80000000u + static_cast<uint32_t>(i);
      c.MD5 = "0123456789abcdef0123456789abcdef";
      c.status = vx::kChunkNeedProcess;
      progress.push_back(c);
    }
    vx::QVFileInfo big = fileAt(1, "/home/u/VexaDrive/batch/f1");
    // Restarted after the list is built, so this figure covers the store call alone, unlike the
    // first one.
    start = Clock::now();
    (void)store.initFileStateAndChunkInfo(kUser, big, 1, progress, false);
    double init = millisSince(start);
    vx::bench::printFigure("store_init_chunks_10GiB_chunks", static_cast<double>(chunks));
    vx::bench::printFigure("store_init_chunks_10GiB_ms", init);

    // 3. 5,000 chunk completions, one call each.
    start = Clock::now();
    // The 5,000 IDs must stay within the 5,121 inserted above; raising the count past that would
    // name chunks that have no row.
    for (int64_t i = 0; i < 5000; ++i)
      (void)store.updateFileProgress(big.fileID, big.fileVersion, 1000000 + i);
    vx::bench::printFigure("store_update_file_progress_us_per_call",
                           millisSince(start) * 1000.0 / 5000);

    // 4 and 5. A folder move and a listing over 100,000 index rows.
    std::vector<vx::SQLDict> tree;
    // These 20,000 folders and 70,000 files join the 10,000 files of the first batch to make
    // 100,000 rows. Folder IDs start at 100001 and file IDs at 200001, so the ranges don't
    // overlap.
    for (int64_t i = 1; i <= 20000; ++i) {
      vx::QVDirInfo d;
      d.dirID = 100000 + i;
      d.dirPID = 1;
      d.dirName = "d" + std::to_string(i);
      d.dirAbsPath = "/home/u/VexaDrive/tree/d" + std::to_string(i) + "/";
      tree.push_back(store.dictionaryOfAddDir(kUser, d));
    }
    for (int64_t i = 1; i <= 70000; ++i) {
      // The modulo keeps the folder number within 1 to 20000, so each file lands in a folder added
      // above: file 1 goes to d2, file 20000 to d1.
      vx::QVFileInfo f =
          fileAt(200000 + i, "/home/u/VexaDrive/tree/d" + std::to_string(1 + i % 20000) + "/f" +
                                 std::to_string(i));
      tree.push_back(store.dictionaryOfAddFile(kUser, f));
    }
    (void)store.executeUpdateWithSQLDicts(tree);
    start = Clock::now();
    (void)store.moveDir(100001, 1, "/home/u/VexaDrive/tree/", "/home/u/VexaDrive/moved/tree/");
    vx::bench::printFigure("store_move_dir_100000_rows_ms", millisSince(start));

    std::vector<vx::QVDirInfo> folders;
    std::vector<vx::QVFileInfo> files;
    start = Clock::now();
    // One start time spans all the rounds, so the figure is an average per round, not the best
    // one.
    constexpr int kRounds = 5;
    for (int r = 0; r < kRounds; ++r)
      (void)store.getLocalDirForTargetUser(kUser, false, folders, files);
    vx::bench::printFigure("store_list_target_user_rows",
                           static_cast<double>(folders.size() + files.size()));
    vx::bench::printFigure("store_list_target_user_100000_rows_ms", millisSince(start) / kRounds);
  }
  {
    // The same completions on the file opened again, as at every later
    // launch: only the creating connection runs with synchronous = OFF.
    vx::DBAccessor store(dir + "/movari.db");
    if (store.initDB(nullptr) != vx::kQVSuccess) return 1;
    store.initWithUserID(kUser, "/home/u/VexaDrive/");
    // Taken after the open, which is therefore left out of the per-call cost. The loop repeats the
    // first 1,000 chunk IDs of file 1, version 1, from the earlier section.
    auto start = Clock::now();
    for (int64_t i = 0; i < 1000; ++i) (void)store.updateFileProgress(1, 1, 1000000 + i);
    vx::bench::printFigure("store_update_file_progress_reopened_us_per_call",
                           millisSince(start) * 1000.0 / 1000);
  }
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so cleanup
  // can't change the exit status.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
