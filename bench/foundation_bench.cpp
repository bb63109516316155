// Foundation figures: file MD5 against md5sum on the same 1 GiB file,
// ignore-rule and exclusion lookups, and log-line throughput. A part that
// cannot measure prints "<name>_error: <why>" and the program ends with a
// non-zero status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/LogFileSink.h"
#include "foundation/base/SyncScope.h"

// Runs in two stages from main: the digest comparison first, on a scratch file of its own, then
// the registered benchmark cases. The digest stage times an in-process hash and a spawned md5sum
// by wall clock, with a negative time standing for failure. The lookup cases cycle through small
// fixed inputs, while the logging cases write through a global sink pointer that main must set
// before the cases run and clear afterwards. A failed digest stage doesn't stop the cases, but it
// still decides the exit status.
extern char** environ;

namespace {

using Seconds = std::chrono::duration<double>;

// Returns an empty string on failure. mkdtemp fills in the X's of tmpl in place, so tmpl then
// holds the real name. The caller removes the folder.
std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-bench-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Writes whole 4 MiB blocks, so the size is rounded up to the next block; 1 GiB is exactly 256 of
// them. The fixed seed gives the same bytes on every run.
bool writeRandomFile(const std::string& path, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<uint64_t> block((4 << 20) / sizeof(uint64_t));
  std::mt19937_64 rng(42);
  bool ok = true;
  for (size_t done = 0; ok && done < size; done += block.size() * sizeof(uint64_t)) {
    for (auto& w : block) w = rng();
    // A short write counts as failure and isn't resumed.
    ok = ::write(fd, block.data(), block.size() * sizeof(uint64_t)) ==
         static_cast<ssize_t>(block.size() * sizeof(uint64_t));
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && ok;
}

// Runs md5sum on the file with its output discarded; the wall time, or a
// negative value when it failed.
double timeMd5sum(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>("md5sum"), const_cast<char*>(path.c_str()), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The measured time includes starting the process, which fileMD5 doesn't pay.
  int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // No child exists here, so there is nothing to wait for.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t = Seconds(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

double timeFileMD5(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  auto digest = vx::fileMD5(path);
  double t = Seconds(std::chrono::steady_clock::now() - start).count();
  return digest ? t : -1;
}

// False when the file could not be written or a digest run failed.
bool md5AgainstMd5sum() {
  constexpr size_t kSize = size_t{1} << 30;
  std::string dir = makeTempDir();
  std::string file = dir + "/one-gib.bin";
  bool measured = false;
  if (dir.empty() || !writeRandomFile(file, kSize)) {
    std::printf("md5_error: cannot write the 1 GiB file\n");
  } else {
    // One untimed pass each warms the page cache; then the best of three
    // alternating runs, so both read the same cached data.
    timeMd5sum(file);
    timeFileMD5(file);
    // Start values far above any real run, so the first result replaces them.
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < 3; ++i) {
      // A failed run returns -1, which is below every real time and so survives the remaining min
      // calls; the check after the loop thus catches a failure in any round.
      theirs = std::min(theirs, timeMd5sum(file));
      ours = std::min(ours, timeFileMD5(file));
    }
    if (ours <= 0 || theirs <= 0) {
      std::printf("md5_error: a digest run failed\n");
    } else {
      vx::bench::printFigure("fileMD5_1GiB_seconds", ours);
      vx::bench::printFigure("md5sum_1GiB_seconds", theirs);
      // The file is 1024 MiB, so 2 seconds give 512 MiB per second.
      vx::bench::printFigure("fileMD5_MiB_per_sec", 1024.0 / ours);
      // Below 1 means fileMD5 was faster than md5sum.
      vx::bench::printFigure("md5_ratio", ours / theirs);
      measured = true;
    }
  }
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  return measured;
}

const std::vector<std::string>& scanNames() {
  static const std::vector<std::string> names = {
      "report.docx", ".DS_Store", "IMG_2041.JPG", "Thumbs.db",   "~$budget.xlsx",
      "notes.txt",   "~lock.tmp", "src",          "desktop.ini", "build.ninja",
      "照片.png",    "Ärger.txt", "a~b.tmp",      ".movari",     "README.md"};
  return names;
}

void BM_ShouldIgnore(benchmark::State& state) {
  // Fetched before the timed loop, so building the static list isn't measured.
  const auto& names = scanNames();
  size_t i = 0;
  for (auto _ : state) {
    // Keeps the compiler from dropping a lookup whose result is otherwise unused.
    benchmark::DoNotOptimize(vx::shouldIgnore(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("shouldIgnore_lookups_per_sec");
}
BENCHMARK(BM_ShouldIgnore);

void BM_IsPathExcluded(benchmark::State& state) {
  std::vector<std::string> excludes;
  for (int i = 0; i < 20; ++i)
    excludes.push_back("/home/u/vexadrive/folder" + std::to_string(i) + "/");
  // Only the first path corresponds to an entry, folder7, and it differs from it in letter case;
  // the other two match none of the 20.
  std::vector<std::string> paths = {"/home/u/VexaDrive/Folder7/a/b.txt",
                                    "/home/u/VexaDrive/Other/c.txt",
                                    "/home/u/VexaDrive/资料/报告.docx"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vx::isPathExcluded(paths[i], excludes));
    if (++i == paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("isPathExcluded_20_entries_per_sec");
}
BENCHMARK(BM_IsPathExcluded);

// Not owned: points at the sink on main's stack, and is null outside the benchmark run.
vx::LogFileSink* gLogSink = nullptr;

void BM_LogLines(benchmark::State& state) {
  for (auto _ : state) {
    gLogSink->log(vx::LogLevel::Info, "uploadFile", "finished /home/u/VexaDrive/docs/report.docx");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.threads() == 1 ? "log_lines_per_sec" : "log_lines_per_sec_4_threads");
}
BENCHMARK(BM_LogLines);
// The same case with four threads sharing the one sink, so contention between writers is included.
BENCHMARK(BM_LogLines)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  const bool md5Measured = md5AgainstMd5sum();
  std::string logDir = makeTempDir();
  if (logDir.empty()) {
    std::printf("log_lines_error: no scratch folder\n");
    return 1;
  }
  bool casesRan = false;
  {
    // The inner scope destroys the sink before its folder is removed below.
    vx::LogFileSink sink(logDir + "/bench.log", vx::Clock::system());
    gLogSink = &sink;
    casesRan = vx::bench::runRegistered(argc, argv);
    gLogSink = nullptr;
  }
  std::error_code ec;
  std::filesystem::remove_all(logDir, ec);
  return md5Measured && casesRan ? 0 : 1;
}
