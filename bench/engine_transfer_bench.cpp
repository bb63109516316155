// The whole sync engine moving one big file, against curl moving the same
// bytes to and from the same local service in the same run:
//   upload:   the file appears in the root (one rename) -> on the service
//             and the engine idle again;
//   download: the same bytes put on the service by curl -> in the root and
//             the engine idle again.
// Prints engine_upload_seconds, curl_upload_seconds,
// engine_upload_1gib_ratio (engine / curl), engine_download_seconds,
// curl_download_seconds and engine_download_1gib_ratio. The size is 1 GiB;
// VX_ENGINE_BENCH_MB sets another for a quick look (the ratio names stay).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ServiceProcess.h"
#include "bench/SignedInService.h"
#include "foundation/base/FileDigest.h"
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
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "engine_transfer_bench: %s\n", what.c_str());
  std::exit(1);
}
double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}
// Random bytes written in 4 MiB pieces.
void writeRandom(const std::string& path, int64_t size) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> buf(512 * 1024);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write the source file");
  for (int64_t left = size; left > 0;) {
    for (auto& v : buf) v = rng();
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, buf.size() * 8));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) fail("short write");
    left -= static_cast<int64_t>(n);
  }
  ::close(fd);
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  int64_t size = int64_t{1} << 30;
  if (const char* mb = getenv("VX_ENGINE_BENCH_MB"))
    size = std::max(1, atoi(mb)) * int64_t{1 << 20};

  char tmpl[] = "/tmp/vx-engine-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string base = tmpl;
  const std::string root = base + "/root/";
  fs::create_directories(root);
  fs::create_directories(base + "/home");
  fs::create_directories(base + "/service");
  const std::string source = base + "/source.bin";
  writeRandom(source, size);
  const std::string md5 = vx::fileMD5(source).value_or("");

  vx::bench::SignedInService account;
  if (auto why = account.start(base + "/service", "bench", "pw-bench"); !why.empty()) fail(why);
  if (!account.openStore(base, root)) fail("no store");
  vx::RecordingSyncHub hub;
  vx::SerialQueue pushQueue("com.movari.pushQueue", account.clock);

  // Pumps until `done`, then until the engine reports "finish" once more.
  auto untilIdleAfter = [&](const std::function<bool()>& done) {
    auto until = SteadyClock::now() + std::chrono::hours(1);
    while (!done()) {
      if (SteadyClock::now() > until) fail("timed out");
      account.mainQueue.pumpUntil([] { return false; }, 20ms);
    }
    const size_t finishes = hub.count("finish");
    while (hub.count("finish") == finishes) {
      if (SteadyClock::now() > until) fail("timed out");
      account.mainQueue.pumpUntil([] { return false; }, 5ms);
    }
  };

  double engineUp = 0, engineDown = 0, curlUp = 0, curlDown = 0;
  {
    vx::EngineAssembly engine(*account.db, *account.client, *account.logger, account.clock, hub,
                              pushQueue);
    engine.manager->startupModules();
    untilIdleAfter([] { return true; });

    // ---- Engine upload ----
    auto start = SteadyClock::now();
    if (::rename(source.c_str(), (root + "big.bin").c_str()) != 0) fail("rename failed");
    untilIdleAfter([&] {
      auto tree = account.service->treeOf(account.uid);
      auto it = tree.find("/big.bin");
      return it != tree.end() && it->second == md5;
    });
    engineUp = secondsSince(start);

    // ---- curl upload of the same bytes (the token in a header file) ----
    const std::string headerFile = base + "/curl-headers";
    {
      const int fd = ::open(headerFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const std::string line = "accessToken: " + account.client->accessToken().value_or("") + "\n";
      if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fail("cannot write the curl header file");
      }
      ::close(fd);
    }
    const std::string url = account.service->baseURL() + "/plain/curl/source.bin";
    start = SteadyClock::now();
    if (!run({"curl", "-sS", "-f", "-T", root + "big.bin", "-H", "@" + headerFile, "-o",
              "/dev/null", url})) {
      fail("curl upload failed");
    }
    curlUp = secondsSince(start);

    // ---- Engine download: curl's file appeared on the service ----
    start = SteadyClock::now();
    const std::string placed = root + "curl/source.bin";
    untilIdleAfter([&] {
      std::error_code ec;
      return fs::file_size(placed, ec) == static_cast<uintmax_t>(size) && !ec;
    });
    engineDown = secondsSince(start);
    if (vx::fileMD5(placed).value_or("") != md5) fail("the engine's download differs");

    // ---- curl download ----
    const std::string theirs = base + "/curl.bin";
    start = SteadyClock::now();
    if (!run({"curl", "-sS", "-f", "-H", "@" + headerFile, "-o", theirs, url})) {
      fail("curl download failed");
    }
    curlDown = secondsSince(start);
    if (vx::fileMD5(theirs).value_or("") != md5) fail("curl's download differs");
    engine.stop();
  }
  pushQueue.shutdown();
  account.service->stop();

  std::printf("engine_upload_seconds: %.2f\n", engineUp);
  std::printf("curl_upload_seconds: %.2f\n", curlUp);
  std::printf("engine_upload_1gib_ratio: %.2f\n", engineUp / curlUp);
  std::printf("engine_download_seconds: %.2f\n", engineDown);
  std::printf("curl_download_seconds: %.2f\n", curlDown);
  std::printf("engine_download_1gib_ratio: %.2f\n", engineDown / curlDown);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
