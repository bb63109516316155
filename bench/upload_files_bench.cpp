// Many small new files through the whole sync engine: 2,000 files of 4 KB
// appear in a synchronised folder; timed from the moment they are all
// written until the engine reports a finished check with every one of them
// committed on the local service. The peer is one curl process sending the
// same files one after another (one request each, one connection) to the
// plain path of the same service in the same run.
// Prints upload_2000_small_files_ms, peer_curl_2000_small_files_ms and
// upload_2000_small_files_ratio.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/ServiceProcess.h"
#include "bench/SignedInService.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/EngineAssembly.h"
#include "sync/tasks/RecordingSyncHub.h"

namespace {

using vx::bench::run;
using Steady = std::chrono::steady_clock;
int kFiles = 2000;  // VX_UPLOAD_FILES for a shorter look
constexpr size_t kFileBytes = 4096;

double millisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string content(int i) {
  std::string s(kFileBytes, 'a');
  const std::string tag = std::to_string(i) + "\n";
  s.replace(0, tag.size(), tag);
  return s;
}

// "f<i>.txt", built by appending: GCC 12 at -O2 misreads `"f" + std::string`
// as an overlapping copy and warns.
std::string fileName(int i) {
  std::string name = "f";
  name += std::to_string(i);
  name += ".txt";
  return name;
}

size_t filesUnder(const std::map<std::string, std::string>& tree, const std::string& prefix) {
  size_t n = 0;
  for (const auto& [path, md5] : tree) {
    if (!md5.empty() && path.starts_with(prefix)) ++n;
  }
  return n;
}

int fail(const char* what) {
  std::fprintf(stderr, "upload_files_bench: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  if (const char* n = std::getenv("VX_UPLOAD_FILES")) kFiles = std::max(1, std::atoi(n));
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-upload-files-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::string base = tmpl;
  const std::string root = base + "/root/";
  const std::string source = base + "/source/";
  fs::create_directories(root);
  fs::create_directories(source);
  fs::create_directories(base + "/home");
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(source + fileName(i), std::ios::binary) << content(i);
  }

  vx::bench::SignedInService account;
  if (auto why = account.start("", "bench", "pw-bench"); !why.empty()) return fail(why.c_str());
  if (!account.openStore(base, root)) return fail("no store");
  vx::RecordingSyncHub hub;
  vx::SerialQueue pushQueue("com.movari.pushQueue", account.clock);
  double engineMs = -1;
  {
    vx::EngineAssembly engine(*account.db, *account.client, *account.logger, account.clock, hub,
                              pushQueue);
    engine.manager->startupModules();
    // Idle on the empty folder first.
    for (int i = 0; i < 120 && hub.count("finish") == 0; ++i) {
      account.mainQueue.pumpUntil([] { return false; }, 500ms);
    }
    fs::create_directories(root + "up");
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = fileName(i);
      fs::copy_file(source + name, root + "up/" + name);
    }
    const auto start = Steady::now();
    // Done: every file committed, then a finished check.
    bool allThere = false;
    size_t finishes = 0;
    for (int i = 0; i < 6000; ++i) {
      account.mainQueue.pumpUntil([] { return false; }, 50ms);
      if (!allThere && i % 4 == 0 &&
          filesUnder(account.service->treeOf(account.uid), "/up/") == static_cast<size_t>(kFiles)) {
        allThere = true;
        finishes = hub.count("finish");
      }
      if (allThere && hub.count("finish") > finishes) {
        engineMs = millisSince(start);
        break;
      }
    }
    engine.stop();
  }
  pushQueue.shutdown();
  if (engineMs < 0) return fail("the engine did not upload every file in time");

  // The peer: one curl process, the files one at a time. The token goes in
  // a private config file, never on a command line.
  const std::string config = base + "/curl.cfg";
  {
    const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot write the curl config");
    // Like the client, no "Expect: 100-continue" round trip before a body.
    std::string text = "header = \"accessToken: " + account.client->accessToken().value_or("") +
                       "\"\nheader = \"Expect:\"\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = fileName(i);
      text += "upload-file = \"" + source + name + "\"\n";
      text += "url = \"" + account.service->baseURL() + "/plain/peer/" + name + "\"\n";
      text += "output = \"/dev/null\"\n";
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) return fail("cannot write the curl config");
  }
  const auto start = Steady::now();
  if (!run({"curl", "-sS", "-f", "-K", config})) return fail("curl failed");
  const double curlMs = millisSince(start);
  if (filesUnder(account.service->treeOf(account.uid), "/peer/") != static_cast<size_t>(kFiles))
    return fail("curl missed files");
  account.service->stop();

  vx::bench::printFigure("upload_2000_small_files_ms", engineMs);
  vx::bench::printFigure("peer_curl_2000_small_files_ms", curlMs);
  vx::bench::printFigure("upload_2000_small_files_ratio", engineMs / curlMs);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
