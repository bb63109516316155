// A first sync of many small files through the engine test program
// (vx-sync-harness, a child process), against curl moving the same files to
// and from the same local service with 16 transfers in parallel, in one run:
//
//   upload:   10,000 files of 4 KB in 100 folders are in the root when the
//             engine starts; timed from its start until it reports a
//             finished check with every file on the service (right MD5s);
//             curl then puts the same files into a second, empty account
//             (PUT /plain/..., one curl process, --parallel-max 16);
//   download: the engine starts on an empty root of that second account;
//             timed until a finished check with every file in place and
//             byte-identical; curl then fetches the same files.
//
// Prints first_sync_upload_10k_ratio, first_sync_download_10k_ratio (engine
// time / curl time), first_sync_10k_peak_rss_mb (the larger peak resident
// memory of the two engine processes), the times themselves, and where the
// engine's time goes per file, per direction:
//   first_sync_<dir>_per_file_ms                   wall time
//   first_sync_<dir>_per_file_cpu_ms               CPU time of the engine
//   first_sync_<dir>_per_file_http_requests        every request it sent
//   first_sync_<dir>_per_file_http_<kind>          by kind (command, path)
//   first_sync_<dir>_per_file_store_commits        store commits, explicit
//   first_sync_<dir>_per_file_store_transactions   transactions, write and
//   first_sync_<dir>_per_file_store_updates        read statements
//   first_sync_<dir>_per_file_store_queries
//   first_sync_<dir>_per_file_<syscall or event>   fsync, rename, connect,
//                                                  openat, context switches...
//                                                  (when perf can attach)
//   first_sync_<dir>_phase_<phase>_per_file_ms     wall time per file before
//                                                  the first transfer, while
//                                                  transfers run, and after
//                                                  the last one (as the
//                                                  service saw the requests)
//   first_sync_<dir>_log_phase_<phase>_per_file_ms wall time per file by the
//                                                  engine's step (analyse,
//                                                  prepare, transfer, commit,
//                                                  hop, folder, tail; see
//                                                  EngineLogPhases.h)
//   first_sync_<dir>_per_file_log_lines            lines the engine logged
// VX_FIRST_SYNC_FILES sets another number of files for a quicker look (the
// figure names stay); VX_SYNC_HARNESS another engine test program;
// VX_FIRST_SYNC_KEEP=1 keeps the scratch folder (the engines' logs and
// stores) for a look afterwards. VX_FIRST_SYNC_CURL_ONLY=1 runs curl's two
// stages alone (no engine), for a look at the service under many parallel
// connections: it prints first_sync_upload_curl_seconds and
// first_sync_download_curl_seconds only.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/ChildProcess.h"
#include "bench/EngineLogPhases.h"
#include "bench/PerfCounts.h"
#include "foundation/base/FileDigest.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

#ifndef VX_HARNESS_PATH
#define VX_HARNESS_PATH "vx-sync-harness"
#endif

namespace {

namespace fs = std::filesystem;
using vx::bench::ChildProcess;
using Steady = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr size_t kFileBytes = 4096;
constexpr int kCurlParallel = 16;
const char* const kPasswordVar = "VX_FIRST_SYNC_PASSWORD";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& what) { throw Failure(what); }

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The files: "dNN/fNNNNN.bin", spread over the folders; distinct bytes.
struct Corpus {
  int files = 10000;
  int folders = kFolders;
  std::vector<std::string> md5s;

  std::string path(int i) const {
    char name[48];
    std::snprintf(name, sizeof name, "d%02d/f%05d.bin", i % folders, i);
    return name;
  }
  static std::string content(int i) {
    std::mt19937_64 rng(static_cast<uint64_t>(i) * 7919 + 1);
    std::string s(kFileBytes, '\0');
    for (size_t at = 0; at < s.size(); at += 8) {
      const uint64_t v = rng();
      std::memcpy(&s[at], &v, std::min<size_t>(8, s.size() - at));
    }
    return s;
  }
  void writeTo(const std::string& dir) const {
    for (int f = 0; f < folders; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "d%02d", f);
      fs::create_directories(dir + name);
    }
    for (int i = 0; i < files; ++i) {
      std::ofstream out(dir + path(i), std::ios::binary);
      const std::string bytes = content(i);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) fail("cannot write " + dir + path(i));
    }
  }
  // Every file on the service with its MD5.
  bool onService(const std::map<std::string, std::string>& tree, const std::string& prefix) const {
    for (int i = 0; i < files; ++i) {
      auto it = tree.find(prefix + path(i));
      if (it == tree.end() || it->second != md5s[static_cast<size_t>(i)]) return false;
    }
    return true;
  }
  // Every file under `dir`, byte-identical.
  bool inFolder(const std::string& dir) const {
    std::string bytes(kFileBytes + 1, '\0');
    for (int i = 0; i < files; ++i) {
      std::ifstream in(dir + path(i), std::ios::binary);
      if (!in) return false;
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (static_cast<size_t>(in.gcount()) != kFileBytes) return false;
      if (bytes.compare(0, kFileBytes, content(i)) != 0) return false;
    }
    return true;
  }
};

// The scratch folder, removed with everything in it however the run ends.
struct Scratch {
  std::string path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-first-sync-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fail("cannot make a scratch folder");
    path = tmpl + "/";
  }
  ~Scratch() {
    if (const char* keep = std::getenv("VX_FIRST_SYNC_KEEP"); keep && *keep == '1') {
      std::fprintf(stderr, "first_sync_bench: kept %s\n", path.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Counts the requests the service receives by kind, with the time the
// first and the last of each kind arrived. Fed by the service's serving
// threads.
class RequestCounter {
 public:
  struct Kind {
    uint64_t count = 0;
    Steady::time_point first, last;
  };

  static std::string kindOf(const movari::local::RecordedRequest& r) {
    std::string kind;
    if (!r.command().empty()) {
      kind = "cmd" + r.command();
    } else if (r.path.rfind("/plain/", 0) == 0) {
      kind = "plain_" + r.method;
    } else {
      kind = r.path;
    }
    for (char& c : kind) {
      c = static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_');
    }
    kind.erase(0, kind.find_first_not_of('_'));
    return kind;
  }

  void add(const movari::local::RecordedRequest& r) {
    const auto now = Steady::now();
    const std::string kind = kindOf(r);
    std::lock_guard lock(mutex_);
    Kind& k = kinds_[kind];
    if (k.count++ == 0) k.first = now;
    k.last = now;
  }
  std::map<std::string, Kind> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(kinds_, {});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
};

// Kinds that carry a file's bytes: their first and last arrival bound the
// transfer phase.
bool carriesContent(const std::string& kind) {
  static const char* const kinds[] = {
      "cmd5000", "cmd6000", "cmd300", "cmd1200", "plain_put", "plain_get", "api_file_chunkupload"};
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

struct EngineRun {
  double seconds = 0;
  double cpuMs = 0;
  double peakMiB = 0;
  std::map<std::string, double> store;  // from the harness's stats line
  std::map<std::string, double> events;
  std::map<std::string, RequestCounter::Kind> requests;
  vx::bench::LogPhases phases;
  Steady::time_point start, end;
};

std::map<std::string, double> parseStats(const std::string& line) {
  std::map<std::string, double> stats;
  std::istringstream in(line.substr(line.find(' ') + 1));
  for (std::string item; in >> item;) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) stats[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
  }
  return stats;
}

const std::vector<std::string> kEvents = {"syscalls:sys_enter_fsync",
                                          "syscalls:sys_enter_fdatasync",
                                          "syscalls:sys_enter_rename",
                                          "syscalls:sys_enter_renameat",
                                          "syscalls:sys_enter_renameat2",
                                          "syscalls:sys_enter_openat",
                                          "syscalls:sys_enter_unlink",
                                          "syscalls:sys_enter_unlinkat",
                                          "syscalls:sys_enter_connect",
                                          "syscalls:sys_enter_futex",
                                          "syscalls:sys_enter_clone",
                                          "syscalls:sys_enter_clone3",
                                          "context-switches"};

// Runs the engine test program on `root` until a finished check after which
// `done` holds.
EngineRun runEngine(movari::local::LocalService& service, RequestCounter& counter,
                    const std::string& harness, const std::string& account,
                    const std::string& password, const std::string& root, const std::string& home,
                    const std::string& perfOutput, double timeoutSeconds,
                    const std::function<bool()>& done) {
  EngineRun run;
  auto env = service.environment();
  env[kPasswordVar] = password;
  counter.take();
  ChildProcess engine;
  run.start = Steady::now();
  const double startMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (!engine.start({harness, "--account", account, "--password-env", kPasswordVar, "--root", root,
                     "--home", home, "--stats"},
                    env)) {
    fail("cannot start " + harness);
  }
  vx::bench::PerfCounts perf;
  const bool counting = perf.start(engine.pid(), kEvents, perfOutput);
  const auto deadline =
      run.start + std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  bool finished = false;
  double endMs = 0;
  while (!finished) {
    auto line = engine.readLine(deadline);
    if (!line) {
      if (vx::bench::interrupted()) fail("interrupted");
      fail(Steady::now() >= deadline ? "the engine did not finish in time"
                                     : "the engine test program ended early");
    }
    if (*line != "hub finish") continue;
    const auto at = Steady::now();
    const auto wallAt = std::chrono::system_clock::now();
    auto stats = engine.readLine(deadline);
    if (!stats || stats->rfind("stats ", 0) != 0) fail("no stats line after a finished check");
    if (done()) {
      finished = true;
      run.end = at;
      run.seconds = std::chrono::duration<double>(at - run.start).count();
      run.store = parseStats(*stats);
      endMs = std::chrono::duration<double, std::milli>(wallAt.time_since_epoch()).count();
    }
  }
  run.peakMiB = engine.statusMiB("VmHWM");
  run.cpuMs = engine.cpuMillis();
  run.requests = counter.take();
  if (counting) run.events = perf.stop();
  engine.stop(std::chrono::seconds(30));
  run.phases = vx::bench::readLogPhases(home, startMs, endMs);
  return run;
}

// One curl process, `kCurlParallel` transfers at a time, the token in a
// private config file rather than on a command line.
double runCurl(const std::string& configFile, const std::string& body, double timeoutSeconds) {
  const int fd = ::open(configFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written =
      fd >= 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  if (fd >= 0) ::close(fd);
  if (!written) fail("cannot write " + configFile);
  ChildProcess curl;
  const auto start = Steady::now();
  if (!curl.start({"/usr/bin/curl", "-sS", "--no-progress-meter", "-f", "--parallel",
                   "--parallel-max", std::to_string(kCurlParallel), "-K", configFile},
                  {})) {
    fail("cannot start curl");
  }
  const bool ok =
      curl.wait(start + std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000)));
  const double seconds = secondsSince(start);
  if (!ok) fail(vx::bench::interrupted() ? "interrupted" : "curl failed");
  return seconds;
}

std::string signIn(const std::string& baseURL, const std::string& account,
                   const std::string& password) {
  vx::MainQueue mainQueue(vx::Clock::system());
  mainQueue.bindToCurrentThread();
  vx::MovariAPIClient client(vx::ServiceConfig::forService(baseURL, ""), &mainQueue);
  client.setClientType(4);
  if (client.loginWithName(account, password, "ALL", std::nullopt) != vx::kQVSuccess) {
    fail("signing in " + account + " failed");
  }
  return client.accessToken().value_or("");
}

std::string randomPassword() {
  std::random_device rd;
  std::string s = "pw-";
  for (int i = 0; i < 16; ++i) s += "abcdefghijklmnopqrstuvwxyz0123456789"[rd() % 36];
  return s;
}

void printBreakdown(const std::string& dir, const EngineRun& run, int files) {
  const double n = files;
  auto figure = [&](const std::string& what, double value) {
    vx::bench::printFigure(("first_sync_" + dir + "_" + what).c_str(), value);
  };
  figure("per_file_ms", run.seconds * 1000 / n);
  figure("per_file_cpu_ms", run.cpuMs / n);
  uint64_t total = 0;
  bool transfers = false;
  Steady::time_point first = run.end, last = run.start;
  for (const auto& [kind, k] : run.requests) {
    total += k.count;
    if (!carriesContent(kind)) continue;
    transfers = true;
    first = std::min(first, k.first);
    last = std::max(last, k.last);
  }
  figure("per_file_http_requests", static_cast<double>(total) / n);
  for (const auto& [kind, k] : run.requests) {
    figure("per_file_http_" + kind, static_cast<double>(k.count) / n);
  }
  for (const auto& [name, value] : run.store) figure("per_file_store_" + name, value / n);
  for (const auto& [event, value] : run.events) {
    std::string name = event;
    if (name.rfind("syscalls:sys_enter_", 0) == 0) name = name.substr(19);
    for (char& c : name) c = c == '-' ? '_' : c;
    figure("per_file_" + name, value / n);
  }
  if (run.phases.lines > 0) figure("per_file_log_lines", static_cast<double>(run.phases.lines) / n);
  for (const auto& [phase, ms] : run.phases.millis) {
    figure("log_phase_" + phase + "_per_file_ms", ms / n);
  }
  if (transfers) {
    auto ms = [](Steady::time_point a, Steady::time_point b) {
      return std::max(0.0, std::chrono::duration<double, std::milli>(b - a).count());
    };
    figure("phase_before_transfers_per_file_ms", ms(run.start, first) / n);
    figure("phase_transfers_per_file_ms", ms(first, last) / n);
    figure("phase_after_transfers_per_file_ms", ms(last, run.end) / n);
  }
}

int runBenchmark() {
  Corpus corpus;
  if (const char* n = std::getenv("VX_FIRST_SYNC_FILES")) corpus.files = std::max(1, std::atoi(n));
  corpus.folders = std::min(kFolders, corpus.files);
  const char* harnessEnv = std::getenv("VX_SYNC_HARNESS");
  const std::string harness = harnessEnv && *harnessEnv ? harnessEnv : VX_HARNESS_PATH;
  if (::access(harness.c_str(), X_OK) != 0) fail("no engine test program at " + harness);
  // Generous: today's engine needs about 60 ms per file.
  const double timeout = 300 + 0.5 * corpus.files;

  Scratch scratch;
  const std::string base = scratch.path;
  corpus.writeTo(base + "source/");
  for (int i = 0; i < corpus.files; ++i) {
    corpus.md5s.push_back(vx::fileMD5(base + "source/" + corpus.path(i)).value_or(""));
  }

  movari::local::ServiceOptions options;
  options.dataDir = base + "service";
  options.recordRequests = false;
  fs::create_directories(options.dataDir);
  movari::local::LocalService service(options);
  if (!service.start()) fail("the local service did not start: " + service.lastError());
  RequestCounter counter;
  movari::local::Fault counting;  // no selector, no effect: sees every request
  counting.whileHeld = [&counter](const movari::local::RecordedRequest& r) { counter.add(r); };
  service.addFault(counting);
  const std::string password = randomPassword();
  const int64_t uploader = service.addAccount("uploader", password);
  const int64_t downloader = service.addAccount("downloader", password);
  if (uploader == 0 || downloader == 0) fail("cannot make the accounts");

  const char* curlOnlyEnv = std::getenv("VX_FIRST_SYNC_CURL_ONLY");
  const bool curlOnly = curlOnlyEnv && *curlOnlyEnv == '1';

  // ---- the engine uploads: the files are in the root when it starts ----
  EngineRun up;
  if (!curlOnly) {
    const std::string upRoot = base + "up/root/";
    fs::create_directories(upRoot);
    fs::copy(base + "source", upRoot, fs::copy_options::recursive);
    up = runEngine(service, counter, harness, "uploader", password, upRoot, base + "up/home",
                   base + "up/perf.txt", timeout,
                   [&] { return corpus.onService(service.treeOf(uploader), "/"); });
  }

  // ---- curl uploads the same files into the second account ----
  const std::string token = signIn(service.baseURL(), "downloader", password);
  const std::string header = "header = \"accessToken: " + token + "\"\nheader = \"Expect:\"\n";
  std::string config = header;
  for (int i = 0; i < corpus.files; ++i) {
    config += "upload-file = \"" + base + "source/" + corpus.path(i) + "\"\n";
    config += "url = \"" + service.baseURL() + "/plain/" + corpus.path(i) + "\"\n";
    config += "output = \"/dev/null\"\n";
  }
  counter.take();
  const double curlUp = runCurl(base + "curl-up.cfg", config, timeout);
  const auto curlUpRequests = counter.take();
  if (!corpus.onService(service.treeOf(downloader), "/")) fail("curl's upload missed files");

  // ---- the engine downloads them into an empty root ----
  EngineRun down;
  if (!curlOnly) {
    const std::string downRoot = base + "down/root/";
    fs::create_directories(downRoot);
    down =
        runEngine(service, counter, harness, "downloader", password, downRoot, base + "down/home",
                  base + "down/perf.txt", timeout, [&] { return corpus.inFolder(downRoot); });
  }

  // ---- curl downloads them ----
  const std::string curlRoot = base + "curl-down/";
  config = header + "create-dirs\n";
  for (int i = 0; i < corpus.files; ++i) {
    config += "url = \"" + service.baseURL() + "/plain/" + corpus.path(i) + "\"\n";
    config += "output = \"" + curlRoot + corpus.path(i) + "\"\n";
  }
  const double curlDown = runCurl(base + "curl-down.cfg", config, timeout);
  if (!corpus.inFolder(curlRoot)) fail("curl's download differs");
  service.stop();
  if (curlOnly) {
    vx::bench::printFigure("first_sync_upload_curl_seconds", curlUp);
    vx::bench::printFigure("first_sync_download_curl_seconds", curlDown);
    return 0;
  }

  vx::bench::printFigure("first_sync_upload_10k_ratio", up.seconds / curlUp);
  vx::bench::printFigure("first_sync_download_10k_ratio", down.seconds / curlDown);
  vx::bench::printFigure("first_sync_10k_peak_rss_mb", std::max(up.peakMiB, down.peakMiB));
  vx::bench::printFigure("first_sync_files", corpus.files);
  vx::bench::printFigure("first_sync_upload_engine_seconds", up.seconds);
  vx::bench::printFigure("first_sync_upload_curl_seconds", curlUp);
  vx::bench::printFigure("first_sync_download_engine_seconds", down.seconds);
  vx::bench::printFigure("first_sync_download_curl_seconds", curlDown);
  vx::bench::printFigure("first_sync_upload_peak_rss_mb", up.peakMiB);
  vx::bench::printFigure("first_sync_download_peak_rss_mb", down.peakMiB);
  uint64_t curlRequests = 0;
  for (const auto& [kind, k] : curlUpRequests) curlRequests += k.count;
  vx::bench::printFigure("first_sync_curl_upload_per_file_http_requests",
                         static_cast<double>(curlRequests) / corpus.files);
  printBreakdown("upload", up, corpus.files);
  printBreakdown("download", down, corpus.files);
  return 0;
}

}  // namespace

int main() {
  vx::bench::installInterruptHandler();
  try {
    return runBenchmark();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "first_sync_bench: %s\n", e.what());
    return 1;
  }
}
