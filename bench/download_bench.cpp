// Download-path figures: completing, analysing and ordering a 100,000-item
// service listing against a store listing of the same space, and creating
// a 1,000-level folder chain through the download folder tasks on real
// files and a real store. Each is printed beside a peer doing the plain
// part of the job in the same run (GNU sort over the same paths; mkdir -p
// of the same chain). A part that cannot measure what it names (paths that
// cannot be completed, a folder task or a peer that fails) prints
// "<figure>_error: <why>" and the program ends with a non-zero status.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sync/engine/DownloadTaskAnalyzer.h"
#include "sync/engine/PathTransHelper.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-down-bench-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

double runPeer(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Steady::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? millisSince(start) : -1;
}

struct World {
  explicit World(const std::string& dir)
      : db(dir + "/store.db"),
        logger(dir, clock, mainQueue, "bench"),
        client(vx::ServiceConfig::forService("http://127.0.0.1:9", ""), &mainQueue),
        sources(db, client, nullptr, nullptr),
        recent(db),
        ctx{db, client, logger, clock, hub, sources, recent, nullptr} {}
  vx::SystemClock clock;
  vx::MainQueue mainQueue{clock};
  vx::DBAccessor db;
  vx::QVLogger logger;
  vx::MovariAPIClient client;
  vx::RecordingSyncHub hub;
  vx::SyncSourceDataManager sources;
  vx::RecordFileHelper recent;
  vx::SyncContext ctx;
};

// Prints "<figure>_error: <why>"; false, for the caller to return.
bool failed(const char* figure, const char* why) {
  std::printf("%s_error: %s\n", figure, why);
  std::fflush(stdout);
  return false;
}

// 10,000 folders (100 top folders of 100 each) and 90,000 files, listed
// children first; the store holds the same space one step behind: a tenth
// of the files renamed, a tenth modified, a tenth deleted, a tenth new.
bool analyse100k(World& w, const std::string& dir) {
  const std::string root = dir + "/root/";
  std::vector<vx::QVDirInfo> svrFolders, dbFolders;
  std::vector<vx::QVFileInfo> svrFiles, dbFiles;
  for (int64_t top = 0; top < 100; ++top) {
    for (int64_t sub = 0; sub < 100; ++sub) {
      vx::QVDirInfo d;
      d.dirID = 1000 + top * 100 + sub;
      d.dirPID = sub == 0 ? 0 : 1000 + top * 100;
      d.dirName = "folder" + std::to_string(d.dirID);
      svrFolders.push_back(d);
    }
  }
  std::reverse(svrFolders.begin(), svrFolders.end());
  for (int64_t i = 0; i < 90000; ++i) {
    vx::QVFileInfo f;
    f.fileID = 100000 + i;
    f.filePID = 1000 + (i % 10000);
    f.fileName = "file" + std::to_string(i);
    f.fileExt = "txt";
    f.fileVersion = 1;
    svrFiles.push_back(f);
  }
  vx::PathTransHelper helper;
  // The store's side, completed once outside the timing.
  dbFolders = svrFolders;
  dbFiles = svrFiles;
  if (!helper.completePath(root, dbFolders, &dbFiles)) {
    return failed("download_analyse_100k_items_ms", "the store's paths cannot be completed");
  }
  for (size_t i = 0; i < dbFiles.size(); ++i) {
    switch (i % 10) {
      case 1:
        dbFiles[i].fileName += "-old";
        dbFiles[i].fileAbsPath += ".old";
        break;
      case 2:
        dbFiles[i].fileVersion = 0;
        break;
      case 3:
        dbFiles[i].fileID += 1000000;
        break;  // gone on the service, one new there
      default:
        break;
    }
  }
  {
    std::ofstream out(dir + "/paths.txt");
    for (const auto& f : dbFiles) out << f.fileAbsPath << '\n';
    for (const auto& d : dbFolders) out << d.dirAbsPath << '\n';
  }
  const auto start = Steady::now();
  if (!helper.completePath(root, svrFolders, &svrFiles)) {
    return failed("download_analyse_100k_items_ms", "the listing's paths cannot be completed");
  }
  vx::TaskList tasks;
  vx::DownloadTaskAnalyzer::getTask(w.ctx, 7, svrFolders, svrFiles, dbFolders, dbFiles, tasks);
  const double ms = millisSince(start);
  vx::bench::printFigure("download_analyse_100k_items_ms", ms);
  vx::bench::printFigure("download_analyse_100k_tasks", static_cast<double>(tasks.size()));
  const double peerMs = runPeer({"sort", "-o", dir + "/sorted.txt", dir + "/paths.txt"});
  if (peerMs < 0) return failed("peer_gnu_sort_100k_paths_ms", "sort failed");
  vx::bench::printFigure("peer_gnu_sort_100k_paths_ms", peerMs);
  return true;
}

// Creates a 1,000-level chain of new service folders locally: complete,
// analyse, commit the rows, run every folder task.
bool deepChain(World& w, const std::string& dir) {
  const std::string root = dir + "/chain/";
  fs::create_directories(root);
  w.sources.setRootPath(root);
  std::vector<vx::QVDirInfo> svrFolders, dbFolders;
  std::vector<vx::QVFileInfo> svrFiles, dbFiles;
  for (int64_t i = 1; i <= 1000; ++i) {
    vx::QVDirInfo d;
    d.dirID = 5000 - i;
    d.dirPID = i == 1 ? 0 : 5000 - i + 1;
    d.dirName = "d";
    svrFolders.push_back(d);
  }
  const auto start = Steady::now();
  vx::PathTransHelper helper;
  if (!helper.completePath(root, svrFolders, &svrFiles)) {
    return failed("download_1000_deep_chain_ms", "the chain's paths cannot be completed");
  }
  vx::TaskList tasks;
  vx::DownloadTaskAnalyzer::getTask(w.ctx, 7, svrFolders, svrFiles, dbFolders, dbFiles, tasks);
  std::vector<vx::SQLDict> dicts;
  for (const auto& t : tasks) {
    if (auto d = t->preprocessTask()) dicts.push_back(std::move(*d));
  }
  (void)w.db.executeUpdateWithSQLDicts(dicts);
  int failures = 0;
  for (const auto& t : tasks) {
    t->processTask([&](int32_t code) { failures += code != 0; });
  }
  const double ms = millisSince(start);
  if (failures != 0) return failed("download_1000_deep_chain_ms", "a folder task failed");
  vx::bench::printFigure("download_1000_deep_chain_ms", ms);
  std::string chain = dir + "/peer-chain";
  for (int i = 0; i < 1000; ++i) chain += "/d";
  const double peerMs = runPeer({"mkdir", "-p", chain});
  if (peerMs < 0) return failed("peer_mkdir_p_1000_deep_chain_ms", "mkdir -p failed");
  vx::bench::printFigure("peer_mkdir_p_1000_deep_chain_ms", peerMs);
  return true;
}

}  // namespace

int main() {
  const std::string dir = makeTempDir();
  if (dir.empty()) return 1;
  bool measured = true;
  {
    World w(dir);
    if (w.db.initDB(nullptr) != 0) return 1;
    w.db.initWithUserID(7, dir + "/root/");
    w.sources.setCurUserID(7);
    w.sources.setRootPath(dir + "/root/");
    // VX_BENCH_ONLY=chain or =analyse runs one part (for a profiler).
    const char* only = std::getenv("VX_BENCH_ONLY");
    const std::string part = only ? only : "";
    if (part.empty() || part == "analyse") measured = analyse100k(w, dir) && measured;
    if (part.empty() || part == "chain") measured = deepChain(w, dir) && measured;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return measured ? 0 : 1;
}
