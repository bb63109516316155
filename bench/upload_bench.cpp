// Upload-path figures:
//   scan_100k_ratio    a scan that finds nothing to do over 100,000 files
//                      in 10,000 folders with their 100,000 store rows
//                      (store read, walk, sorts, comparisons, merge),
//                      against `find ROOT -printf '%s %T@\n'` on the same
//                      tree, both with warm caches, best of three;
//   scan_100k_rss_mb   the peak resident memory of a process that does only
//                      that scan (run as a child of its own);
//   opforest_5000_pairs_ms  5,000 loose deletion/addition pairs merged
//                      into renames: each deleted row records the content
//                      (MD5) of a real new file of equal size and times, all
//                      in one folder, so the merge reads the new files as it
//                      does to pair them.
// A figure whose own check fails (a scan that finds work, a merge that does
// not pair every file) ends the program with a non-zero status.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sync/engine/UploadTaskAnalyzer.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/UpAddFileTask.h"
#include "sync/tasks/UpDelFileTask.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int64_t kUser = 7;

double millisSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Everything a task or the analyser needs; nothing here talks to a service.
struct World {
  explicit World(const std::string& dir)
      : db(dir + "/movari.db"),
        client(vx::ServiceConfig::forService("http://127.0.0.1:9", ""), &mainQueue),
        logger(dir + "/home", clock, mainQueue, "bench"),
        sources(db, client, nullptr, nullptr),
        recent(db),
        ctx{db, client, logger, clock, hub, sources, recent, nullptr} {}
  vx::MainQueue mainQueue;
  vx::ManualClock clock;
  vx::RecordingSyncHub hub;
  vx::DBAccessor db;
  vx::MovariAPIClient client;
  vx::QVLogger logger;
  vx::SyncSourceDataManager sources;
  vx::RecordFileHelper recent;
  vx::SyncContext ctx;
};

int runChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The timed scan: store rows read, local tree walked, compared, merged.
double scanOnce(World& w, const std::string& root, size_t& taskCount) {
  auto start = SteadyClock::now();
  std::vector<vx::QVDirInfo> dirs;
  std::vector<vx::QVFileInfo> files;
  (void)w.db.getLocalDirForTargetUser(kUser, true, dirs, files);
  vx::TaskList tasks;
  vx::UploadTaskAnalyzer::getTask(w.ctx, kUser, root, {root + ".movari.cache/"}, dirs, files,
                                  tasks);
  taskCount = tasks.size();
  return millisSince(start);
}

World* openWorld(const std::string& dir, const std::string& root) {
  auto* w = new World(dir);
  if (w->db.initDB(nullptr) != vx::kQVSuccess) return nullptr;
  w->db.initWithUserID(kUser, root);
  w->sources.setCurUserID(kUser);
  w->sources.setRootPath(root);
  return w;
}

// Peak resident memory of this process image in KB. getrusage's ru_maxrss
// is no use here: it survives exec, so a child started by the bench would
// report the bench's own peak (100,000 files built and stored) instead.
long peakResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Child mode: one scan, then its time and peak memory on standard output.
int scanMode(const std::string& dir) {
  const std::string root = dir + "/root/";
  std::unique_ptr<World> w(openWorld(dir, root));
  if (!w) return 2;
  size_t n = 0;
  const char* part = std::getenv("VX_SCAN_PART");  // for looking into one phase
  if (part && std::string(part) == "store") {
    std::vector<vx::QVDirInfo> dirs;
    std::vector<vx::QVFileInfo> files;
    (void)w->db.getLocalDirForTargetUser(kUser, true, dirs, files);
    std::printf("store only: %ld KB\n", peakResidentKB());
    return 0;
  }
  if (part && std::string(part) == "walk") {
    vx::LocalScanResult scanned;
    vx::LocalTreeScanner({}, {}).scan(root, nullptr, scanned);
    std::printf("walk only: %ld KB\n", peakResidentKB());
    return 0;
  }
  double ms = scanOnce(*w, root, n);
  std::printf("%f %ld %zu\n", ms, peakResidentKB(), n);
  std::fflush(stdout);
  return n == 0 ? 0 : 3;
}

// 5,000 files renamed in one folder while nothing ran: their deleted rows
// and the new files, equal in size and times, each row recording the MD5 of
// its new file's content. False (with the reason on standard error) unless
// the merge pairs all 5,000 into renames.
bool mergePairs(const std::string& dir) {
  constexpr int kPairs = 5000;
  const std::string r = dir + "/pairs/";
  std::error_code ec;
  std::filesystem::create_directories(r + "a", ec);
  std::unique_ptr<World> w(openWorld(dir, dir + "/root/"));
  if (ec || !w) {
    std::fprintf(stderr, "cannot set up the merge\n");
    return false;
  }
  vx::TaskList fileTasks;
  std::vector<vx::QVFileInfo> added;
  for (int i = 0; i < kPairs; ++i) {
    std::string content(4096, 'x');
    const std::string tag = std::to_string(i) + "\n";
    content.replace(0, tag.size(), tag);
    vx::QVFileInfo f;
    f.fileAbsPath = r;
    f.fileAbsPath += "a/g";
    f.fileAbsPath += std::to_string(100000 + i);
    f.fileAbsPath += ".txt";
    f.fileSize = static_cast<int64_t>(content.size());
    f.fileCreateTime = 1700000000000;
    f.fileModifyTime = 1700000000000;
    std::ofstream out(f.fileAbsPath, std::ios::binary);
    out << content;
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", f.fileAbsPath.c_str());
      return false;
    }
    vx::QVFileInfo gone = f;
    gone.fileAbsPath = r;
    gone.fileAbsPath += "a/f";
    gone.fileAbsPath += std::to_string(100000 + i);
    gone.fileAbsPath += ".txt";
    gone.fileID = i + 1;
    gone.fileVersion = 1;
    gone.fileMD5 = vx::MD5String(content);
    fileTasks.push_back(std::make_shared<vx::UpDelFileTask>(w->ctx, kUser, gone));
    added.push_back(std::move(f));
  }
  for (const vx::QVFileInfo& f : added) {
    fileTasks.push_back(std::make_shared<vx::UpAddFileTask>(w->ctx, kUser, f));
  }
  auto start = SteadyClock::now();
  vx::TaskList out;
  vx::UploadTaskAnalyzer::merge(w->ctx, r, {}, fileTasks, out);
  const double ms = millisSince(start);
  const auto renames = std::count_if(out.begin(), out.end(), [](const vx::TaskPtr& t) {
    return t->taskType() == vx::kUpRenameFileTask;
  });
  if (out.size() != kPairs || renames != kPairs) {
    std::fprintf(stderr, "the merge paired %ld of %d files (%zu tasks)\n",
                 static_cast<long>(renames), kPairs, out.size());
    return false;
  }
  vx::bench::printFigure("opforest_5000_pairs_ms", ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--scan") return scanMode(argv[2]);
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vx-upload-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) return 1;
  const std::string root = dir + "/root/";
  {
    // 10,000 folders (100 x 100) with 10 files each.
    for (int a = 0; a < 100; ++a) {
      for (int b = 0; b < 100; ++b) {
        const std::string folder = root + "d" + std::to_string(a) + "/s" + std::to_string(b) + "/";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 10; ++f) {
          std::ofstream(folder + "file" + std::to_string(f) + ".txt") << a << b << f;
        }
      }
    }
    std::unique_ptr<World> w(openWorld(dir, root));
    if (!w) return 1;
    std::vector<vx::QVDirInfo> dirs;
    std::vector<vx::QVFileInfo> files;
    vx::UploadTaskAnalyzer::getLocalFoldersAndFiles(root, nullptr, {}, dirs, files);
    std::vector<vx::SQLDict> dicts;
    int64_t id = 1;
    for (auto& d : dirs) {
      d.dirID = id++;
      dicts.push_back(w->db.dictionaryOfAddDir(kUser, d));
    }
    for (auto& f : files) {
      f.fileID = id++;
      f.fileVersion = 1;
      dicts.push_back(w->db.dictionaryOfAddFile(kUser, f));
    }
    (void)w->db.executeUpdateWithSQLDicts(dicts);
  }

  // Warm both, then the best of three each.
  const std::vector<std::string> findArgs{"find", root, "-printf", "%s %T@\n"};
  runChild(findArgs);
  double findBest = 1e18;
  for (int i = 0; i < 3; ++i) {
    auto start = SteadyClock::now();
    runChild(findArgs);
    findBest = std::min(findBest, millisSince(start));
  }
  double scanBest = 1e18;
  long rssKB = 0;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int i = 0; i < 4; ++i) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args{self, "--scan", dir};
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, self.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buf[256] = {};
    ssize_t n = ::read(pipeFds[0], buf, sizeof(buf) - 1);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    double ms = 0;
    long rss = 0;
    size_t tasks = 0;
    if (n <= 0 || std::sscanf(buf, "%lf %ld %zu", &ms, &rss, &tasks) != 3 || tasks != 0) {
      std::fprintf(stderr, "scan child failed: %s\n", buf);
      return 1;
    }
    if (i == 0) continue;  // warm-up
    scanBest = std::min(scanBest, ms);
    rssKB = std::max(rssKB, rss);
  }
  vx::bench::printFigure("scan_100k_ratio", scanBest / findBest);
  vx::bench::printFigure("scan_100k_ms", scanBest);
  vx::bench::printFigure("scan_100k_find_ms", findBest);
  vx::bench::printFigure("scan_100k_rss_mb", static_cast<double>(rssKB) / 1024.0);

  const bool paired = mergePairs(dir);
  std::error_code ec;
  if (std::getenv("VX_BENCH_KEEP")) {
    std::fprintf(stderr, "kept %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir, ec);
  }
  return paired ? 0 : 1;
}
