// Folder watcher figures: how long start() takes to watch a tree of 10,000
// folders, and how much resident memory each watched folder costs this
// process (the kernel's own per-watch memory is not part of it). There is no
// recursive watcher installed to compare against, so there is no peer line.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "platform/FileEventWatcher.h"

namespace {

constexpr size_t kFolders = 10000;
constexpr size_t kFanOut = 10;

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-bench-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// kFolders folders below `root` (not counting it), breadth first with
// kFanOut subfolders each, so the tree is five levels deep; one small file
// in each, as a synced tree would have.
bool makeTree(const std::string& root) {
  std::vector<std::string> folders{root};
  size_t made = 0;
  for (size_t parent = 0; made < kFolders; ++parent) {
    for (size_t i = 0; i < kFanOut && made < kFolders; ++i) {
      std::string path = folders[parent] + "/folder" + std::to_string(i);
      if (::mkdir(path.c_str(), 0755) != 0) return false;
      int fd = ::open((path + "/file.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
      folders.push_back(std::move(path));
      ++made;
    }
  }
  return true;
}

long residentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

int main() {
  std::string dir = makeTempDir();
  std::string root = dir + "/tree";
  if (dir.empty() || ::mkdir(root.c_str(), 0755) != 0 || !makeTree(root)) {
    std::printf("watch_setup_10k_dirs_error: cannot make the tree\n");
    return 1;
  }

  vx::FileEventWatcher::Options options;
  options.log = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  vx::FileEventWatcher watcher(
      {root}, {}, [] {}, options);

  // Memory first, on the first start, before any earlier run left freed heap
  // behind for this one to reuse; what making the tree freed goes back to
  // the system first for the same reason.
  ::malloc_trim(0);
  long before = residentBytes();
  size_t heapBefore = ::mallinfo2().uordblks;
  auto start = std::chrono::steady_clock::now();
  bool started = watcher.start();
  double firstMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long after = residentBytes();
  size_t heapAfter = ::mallinfo2().uordblks;
  size_t watched = watcher.watchCount();
  if (!started || watched != kFolders + 1 || watcher.isInFallback()) {
    std::printf("watch_setup_10k_dirs_error: watched %zu of %zu folders\n", watched, kFolders + 1);
    return 1;
  }
  watcher.stop();

  // The median of several starts (the first included).
  std::vector<double> times{firstMs};
  for (int run = 0; run < 6; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    if (!watcher.start()) return 1;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    watcher.stop();
  }
  std::sort(times.begin(), times.end());
  vx::bench::printFigure("watch_setup_10k_dirs", times[times.size() / 2]);
  std::fprintf(stderr, "heap in use per folder: %.1f bytes\n",
               static_cast<double>(heapAfter - heapBefore) / static_cast<double>(watched));
  vx::bench::printFigure("watch_rss_per_dir",
                         static_cast<double>(after - before) / static_cast<double>(watched));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
