// The chunk transfer engine on a 1 GiB file, measured in one run against
// peer tools on the same bytes: the plan of a new file (chunk digests, weak
// checksums and the whole-file digest) against md5sum, the upload and the
// download through TransferAssistant against curl moving the same file to
// and from the same local service, the peak memory of those transfers, and
// the process-wide bandwidth limit on six parallel chunks, at 5 MB/s and on
// a 30 MB file at 300 KB/s.
//
// The local service runs in a child process, so the memory figures are the
// client's alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/ServiceProcess.h"
#include "foundation/base/FileDigest.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/SyncScope.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/HttpBandwidthLimit.h"
#include "sdk/MovariAPIClient.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/TransferAssistant.h"

extern char** environ;

namespace {

using vx::bench::run;
using vx::bench::ServiceProcess;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr int64_t kChunkLength = 2097143;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

// A memory line of /proc/self/status ("VmHWM:", "VmRSS:"), in MB.
double statusMB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return -1;
}
// Peak resident memory since the last reset, in MB.
double peakRSSMB() { return statusMB("VmHWM:"); }
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string randomText(size_t n) {
  static const char* kAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kAlnum[rd() % 36]);
  return s;
}

void writeRandomFile(const std::string& path, int64_t size, uint64_t seed = 20261214) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> block(1 << 19);  // 4 MiB
  for (int64_t done = 0; done < size;) {
    for (auto& v : block) v = rng();
    const int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
  if (!out) fail("cannot write the test file");
}

vx::QVFileInfo recordOf(const std::string& path) {
  vx::QVFileInfo f;
  f.fileAbsPath = path;
  const std::string name = fs::path(path).stem().string();
  f.fileName = name;
  f.fileExt = fs::path(path).extension().string().substr(1);
  struct stat st {};
  ::stat(path.c_str(), &st);
  f.fileSize = st.st_size;
  f.fileModifyTime = vx::millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  f.fileCreateTime = f.fileModifyTime;
  return f;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-assistant-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  const fs::path dir = tmpl;
  const std::string source = (dir / "source.bin").string();
  writeRandomFile(source, kFileSize);

  // ---- The plan of a new file against md5sum, both on a warm cache ----
  if (!run({"md5sum", source})) fail("md5sum failed");
  double md5sumSeconds = 1e9, planSeconds = 1e9;
  std::string planMD5;
  for (int round = 0; round < 2; ++round) {
    auto start = Clock::now();
    if (!run({"sh", "-c", "md5sum \"$0\" > /dev/null", source})) fail("md5sum failed");
    md5sumSeconds = std::min(md5sumSeconds, secondsSince(start));
    std::vector<vx::ChunkStatus> chunks;
    start = Clock::now();
    if (vx::DeltaTransfer::scanFile(source, nullptr, chunks, planMD5) != vx::kQVSuccess) {
      fail("plan failed");
    }
    planSeconds = std::min(planSeconds, secondsSince(start));
  }

  const std::string password = randomText(24);
  ServiceProcess service;
  if (!service.start((dir / "service").string(), password)) fail("service did not start");
  const std::string baseURL = "http://127.0.0.1:" + std::to_string(service.port);

  vx::MainQueue mainQueue;
  mainQueue.bindToCurrentThread();
  vx::MovariAPIClient client(vx::ServiceConfig::forService(baseURL, ""), &mainQueue);
  client.setClientType(4);
  if (client.loginWithName("bench", password, "ALL", std::nullopt) != vx::kQVSuccess) {
    fail("sign-in failed");
  }
  const int64_t space = service.accountID;
  fs::create_directories(dir / "home");
  vx::DBAccessor db((dir / "movari.db").string());
  if (db.initDB(nullptr) != vx::kQVSuccess) fail("store");
  db.initWithUserID(space, (dir / "home").string() + "/");
  vx::QVLogger logger((dir / "home").string(), vx::Clock::system(), mainQueue, "bench");
  vx::SerialQueue taskQueue("com.movari.taskProcessorQueue");
  vx::TransferAssistant assistant(client, db, logger, taskQueue);
  vx::DeltaTransfer& delta = vx::DeltaTransfer::sharedTransfer();

  // Runs `step` on the task queue and waits for its one code.
  const auto await = [&](auto step) {
    auto code = std::make_shared<std::atomic<int32_t>>(INT_MIN);
    taskQueue.async([&, step, code]() mutable { step([code](int32_t c) { code->store(c); }); });
    if (!mainQueue.pumpUntil([&] { return code->load() != INT_MIN; }, std::chrono::minutes(10))) {
      fail("timed out");
    }
    return code->load();
  };

  // ---- Upload through the assistant (the plan is measured above) ----
  vx::QVFileInfo info = recordOf(source);
  if (await([&](auto done) { delta.uploadNewFile(space, info, assistant, std::move(done)); }) !=
      vx::kQVSuccess) {
    fail("pre-add failed");
  }
  (void)taskQueue.sync(
      [&] { db.initFileStateAndChunkInfo(space, info, 1, assistant.progress(), false); });
  ::sync();
  resetPeakRSS();
  const double uploadBase = statusMB("VmRSS:");
  auto start = Clock::now();
  int32_t code = await([&](auto done) {
    assistant.initTaskAndStart(space, info, source, vx::kTransferNewUpload, std::move(done));
  });
  if (code != vx::kQVSuccess) fail("upload failed: " + std::to_string(code));
  const double uploadSeconds = secondsSince(start);
  const double uploadPeak = peakRSSMB();
  bool committed = false;
  client.commitFile(space, info.fileID, info.fileVersion, info.fileSize, [&](vx::QVResult c) {
    committed = true;
    code = c;
  });
  mainQueue.pumpUntil([&] { return committed; }, std::chrono::minutes(1));
  if (code != vx::kQVSuccess) fail("commit failed");

  // ---- Download through the assistant ----
  const std::string cache = (dir / "ours.bin").string();
  ::sync();
  resetPeakRSS();
  const double downloadBase = statusMB("VmRSS:");
  start = Clock::now();
  code =
      await([&](auto done) { delta.downloadFile(space, info, cache, assistant, std::move(done)); });
  if (code != vx::kQVSuccess) fail("chunk list failed: " + std::to_string(code));
  (void)taskQueue.sync(
      [&] { db.initFileStateAndChunkInfo(space, info, 2, assistant.progress(), false); });
  code = await([&](auto done) {
    assistant.initTaskAndStart(space, info, cache, vx::kTransferNewDownload, std::move(done));
  });
  if (code != vx::kQVSuccess) fail("download failed: " + std::to_string(code));
  const double downloadSeconds = secondsSince(start);
  const double downloadPeak = peakRSSMB();
  if (vx::fileMD5(cache) != planMD5) fail("downloaded file differs");
  fs::remove(cache);

  // ---- The same bytes with curl over the plain path ----
  const std::string headerFile = (dir / "curl-headers").string();
  {
    const int fd = ::open(headerFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string line = "accessToken: " + client.accessToken().value_or("") + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      fail("cannot write the curl header file");
    }
    ::close(fd);
  }
  const std::string url = baseURL + "/plain/curl/source.bin";
  ::sync();
  start = Clock::now();
  if (!run({"curl", "-sS", "-f", "-T", source, "-H", "@" + headerFile, "-o", "/dev/null", url})) {
    fail("curl upload failed");
  }
  const double curlUploadSeconds = secondsSince(start);
  const std::string theirs = (dir / "curl.bin").string();
  ::sync();
  start = Clock::now();
  if (!run({"curl", "-sS", "-f", "-H", "@" + headerFile, "-o", theirs, url})) {
    fail("curl download failed");
  }
  const double curlDownloadSeconds = secondsSince(start);
  fs::remove(theirs);

  // ---- Six chunks at once under a 5 MB/s limit ----
  constexpr int64_t kLimit = 5 * 1000 * 1000;
  const std::string small = (dir / "six.bin").string();
  // Bytes of their own: chunks the service holds would not be sent.
  writeRandomFile(small, 6 * kChunkLength, 77);
  vx::QVFileInfo six = recordOf(small);
  if (await([&](auto done) { delta.uploadNewFile(space, six, assistant, std::move(done)); }) !=
      vx::kQVSuccess) {
    fail("pre-add of the limited file failed");
  }
  (void)taskQueue.sync(
      [&] { db.initFileStateAndChunkInfo(space, six, 1, assistant.progress(), false); });
  vx::HttpBandwidthLimit::set(kLimit);
  start = Clock::now();
  code = await([&](auto done) {
    assistant.initTaskAndStart(space, six, small, vx::kTransferNewUpload, std::move(done));
  });
  const double limitedSeconds = secondsSince(start);
  vx::HttpBandwidthLimit::lift();
  if (code != vx::kQVSuccess) fail("limited upload failed: " + std::to_string(code));
  const double achieved = static_cast<double>(6 * kChunkLength) / limitedSeconds;

  // ---- A 30 MB upload under a 300 KB/s limit ----
  // Fifteen chunks, six in flight, all sharing a limit low enough that a
  // request left waiting for its turn would outlast the service's idle
  // limit; the figure is how far the rate achieved lands from the limit.
  constexpr int64_t kLowLimit = 300 * 1024;
  constexpr int64_t kLowSize = 30 * 1024 * 1024;
  const std::string slow = (dir / "slow.bin").string();
  writeRandomFile(slow, kLowSize, 78);
  vx::QVFileInfo slowInfo = recordOf(slow);
  if (await([&](auto done) { delta.uploadNewFile(space, slowInfo, assistant, std::move(done)); }) !=
      vx::kQVSuccess) {
    fail("pre-add of the slow file failed");
  }
  (void)taskQueue.sync(
      [&] { db.initFileStateAndChunkInfo(space, slowInfo, 1, assistant.progress(), false); });
  vx::HttpBandwidthLimit::set(kLowLimit);
  start = Clock::now();
  code = await([&](auto done) {
    assistant.initTaskAndStart(space, slowInfo, slow, vx::kTransferNewUpload, std::move(done));
  });
  const double lowSeconds = secondsSince(start);
  vx::HttpBandwidthLimit::lift();
  if (code != vx::kQVSuccess) fail("upload under 300 KB/s failed: " + std::to_string(code));
  const double lowAchieved = static_cast<double>(kLowSize) / lowSeconds;

  taskQueue.shutdown();
  client.shutdown();
  service.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);

  vx::bench::printFigure("delta_plan_seconds", planSeconds);
  vx::bench::printFigure("md5sum_seconds", md5sumSeconds);
  vx::bench::printFigure("delta_plan_ratio", planSeconds / md5sumSeconds);
  vx::bench::printFigure("assistant_upload_seconds", uploadSeconds);
  vx::bench::printFigure("assistant_curl_upload_seconds", curlUploadSeconds);
  vx::bench::printFigure("assistant_upload_ratio", uploadSeconds / curlUploadSeconds);
  vx::bench::printFigure("assistant_download_seconds", downloadSeconds);
  vx::bench::printFigure("assistant_curl_download_seconds", curlDownloadSeconds);
  vx::bench::printFigure("assistant_download_ratio", downloadSeconds / curlDownloadSeconds);
  // The download ends with the whole file's MD5, which curl does not take:
  // md5sum's own time against curl's is the least that figure can be here.
  vx::bench::printFigure("md5sum_vs_curl_download_ratio", md5sumSeconds / curlDownloadSeconds);
  vx::bench::printFigure("assistant_peak_rss_mb", std::max(uploadPeak, downloadPeak));
  vx::bench::printFigure("assistant_upload_peak_rss_mb", uploadPeak);
  vx::bench::printFigure("assistant_download_peak_rss_mb", downloadPeak);
  // What the transfers added to what the process held before them.
  vx::bench::printFigure("assistant_upload_rss_growth_mb", uploadPeak - uploadBase);
  vx::bench::printFigure("assistant_download_rss_growth_mb", downloadPeak - downloadBase);
  vx::bench::printFigure("bandwidth_limit_rate_bytes_per_second", achieved);
  vx::bench::printFigure("bandwidth_limit_error",
                         std::fabs(achieved / static_cast<double>(kLimit) - 1.0));
  vx::bench::printFigure("bandwidth_limit_low_rate_error",
                         std::fabs(lowAchieved / static_cast<double>(kLowLimit) - 1.0));
  return 0;
}
