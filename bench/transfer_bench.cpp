// File transfer figures: a 1 GiB file uploaded and downloaded through the
// chunk calls of the service client (pre-add, chunk send, commit; chunk list,
// chunk receive) with six chunks in flight, against the curl program sending
// and fetching the same bytes over the local service's plain path, in the
// same run. The service runs in a child process (its own memory), so the
// peak memory printed is the client's.
//
//   upload_seconds, curl_upload_seconds, upload_ratio (ours / curl)
//   download_seconds, curl_download_seconds, download_ratio
//   chunk_plan_seconds      reading the file once for chunk MD5s, weak
//                           checksums and the file MD5 (the transfer engine's
//                           part, not timed in the ratios)
//   upload_peak_rss_mb, download_peak_rss_mb   VmHWM during each transfer
//   whole_file_{upload,download}_{seconds,peak_rss_mb}   the same file in one
//                           request each way (commands 5000 and 6000)
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "bench/ServiceProcess.h"
#include "foundation/base/FileDigest.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/WeakCheckSum.h"

extern char** environ;

namespace {

using vx::bench::run;
using vx::bench::ServiceProcess;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr int64_t kChunkLength = 2097143;
constexpr size_t kInFlight = 6;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
  std::exit(1);
}

// Peak resident memory since the last reset, in MB.
double peakRSSMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string randomText(size_t n) {
  static const char* kAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kAlnum[rd() % 36]);
  return s;
}

void writeRandomFile(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(20261214);
  std::vector<uint64_t> block(1 << 19);  // 4 MiB
  for (int64_t done = 0; done < size;) {
    for (auto& v : block) v = rng();
    const int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
  if (!out) fail("cannot write the test file");
}

bool readAt(int fd, int64_t offset, size_t length, std::string& out) {
  out.resize(length);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, offset + static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Writes in slices: on this platform single writes of a few MB into the page
// cache cost several times more than the same bytes in 256 KB pieces.
bool writeAt(int fd, int64_t offset, const std::string& bytes) {
  constexpr size_t kSlice = 256 * 1024;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = std::min(kSlice, bytes.size() - done);
    const ssize_t w = ::pwrite(fd, bytes.data() + done, n, offset + static_cast<off_t>(done));
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

struct Plan {
  std::vector<vx::QVChunkDeltaInfo> chunks;
  std::string fileMD5;
};

// The chunk list of a new file, as the transfer engine builds it.
Plan planFile(const std::string& path) {
  Plan plan;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the test file");
  EVP_MD_CTX* whole = EVP_MD_CTX_new();
  EVP_DigestInit_ex(whole, EVP_md5(), nullptr);
  std::string bytes;
  for (int64_t offset = 0, i = 0; offset < kFileSize; offset += kChunkLength, ++i) {
    const size_t length = static_cast<size_t>(std::min(kChunkLength, kFileSize - offset));
    if (!readAt(fd, offset, length, bytes)) fail("read");
    EVP_DigestUpdate(whole, bytes.data(), bytes.size());
    vx::QVChunkDeltaInfo c;
    c.chunkID = i;
    c.isTmp = c.isPTmp = c.isSTmp = true;
    c.length = static_cast<int64_t>(length);
    c.MD5 = vx::MD5String(bytes);
    c.weakCheckSum = vx::weakCheckSum(bytes);
    c.pioneerChunkID = i == 0 ? -1 : i - 1;
    c.succeedingChunkID = offset + kChunkLength >= kFileSize ? -1 : i + 1;
    c.needUpload = true;
    c.operation = 1;
    plan.chunks.push_back(std::move(c));
  }
  unsigned char digest[16];
  unsigned int n = 0;
  EVP_DigestFinal_ex(whole, digest, &n);
  EVP_MD_CTX_free(whole);
  ::close(fd);
  plan.fileMD5 = vx::getMD5StringFromUnsignedChar(digest);
  return plan;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vx-transfer-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  const fs::path dir = tmpl;
  const std::string source = (dir / "source.bin").string();
  writeRandomFile(source, kFileSize);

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
  const auto pump = [&](const std::function<bool()>& done) {
    if (!mainQueue.pumpUntil(done, std::chrono::minutes(10))) fail("timed out");
  };

  // ---- Chunk list (the transfer engine's reading of the file) ----
  auto start = Clock::now();
  const Plan plan = planFile(source);
  const double planSeconds = secondsSince(start);

  // ---- Upload through the chunk calls ----
  // Every timed phase starts with no dirty pages left by the one before.
  ::sync();
  resetPeakRSS();
  start = Clock::now();
  vx::QVFileInfo info;
  info.fileName = "source";
  info.fileExt = "bin";
  info.fileSize = kFileSize;
  info.fileMD5 = plan.fileMD5;
  info.fileAttribute = 0644;
  bool done = false;
  vx::QVResult code = 1;
  int64_t fileID = 0, version = 0;
  std::vector<vx::QVChunkDeltaInfo> reply;
  client.preAddFile(space, info, plan.chunks,
                    [&](vx::QVResult c, int64_t id, int64_t v, auto list) {
                      done = true;
                      code = c;
                      fileID = id;
                      version = v;
                      if (list) reply = std::move(*list);
                    });
  pump([&] { return done; });
  if (code != vx::kQVSuccess || reply.size() != plan.chunks.size()) fail("pre-add failed");
  {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    std::deque<size_t> todo;
    for (size_t i = 0; i < reply.size(); ++i) {
      if (reply[i].needUpload) todo.push_back(i);
    }
    size_t running = 0;
    vx::QVResult worst = vx::kQVSuccess;
    while (!todo.empty() || running > 0) {
      while (!todo.empty() && running < kInFlight) {
        const size_t i = todo.front();
        todo.pop_front();
        std::string bytes;
        if (!readAt(fd, static_cast<int64_t>(i) * kChunkLength,
                    static_cast<size_t>(plan.chunks[i].length), bytes)) {
          fail("read");
        }
        vx::ChunkStatus chunk;
        chunk.chunkID = reply[i].chunkID;
        chunk.length = plan.chunks[i].length;
        ++running;
        (void)client.sendChunk(space, fileID, chunk, std::move(bytes), {}, [&](vx::QVResult c) {
          --running;
          if (c != vx::kQVSuccess) worst = c;
        });
      }
      const size_t before = running;
      pump([&] { return running < before; });
    }
    ::close(fd);
    if (worst != vx::kQVSuccess) fail("chunk send failed: " + std::to_string(worst));
  }
  done = false;
  client.commitFile(space, fileID, version, kFileSize, [&](vx::QVResult c) {
    done = true;
    code = c;
  });
  pump([&] { return done; });
  if (code != vx::kQVSuccess) fail("commit failed: " + std::to_string(code));
  const double uploadSeconds = secondsSince(start);
  const double uploadPeak = peakRSSMB();

  // ---- Download through the chunk calls ----
  const std::string ours = (dir / "ours.bin").string();
  ::sync();
  resetPeakRSS();
  start = Clock::now();
  {
    auto list = std::make_shared<std::vector<vx::ChunkStatus>>();
    done = false;
    client.getFileChunksInfo(space, fileID, version, list, [&](vx::QVResult c) {
      done = true;
      code = c;
    });
    pump([&] { return done; });
    if (code != vx::kQVSuccess) fail("chunk list failed: " + std::to_string(code));
    const int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Chunks are written on a queue of their own, so the main queue only
    // handles completions; a slot frees once its chunk is on disk, which
    // keeps at most six chunks in memory.
    vx::SerialQueue writer("transfer_bench.writer");
    size_t next = 0, running = 0;
    vx::QVResult worst = vx::kQVSuccess;
    while (next < list->size() || running > 0) {
      while (next < list->size() && running < kInFlight) {
        const vx::ChunkStatus chunk = (*list)[next++];
        auto buffer = std::make_shared<std::string>();
        ++running;
        (void)client.recvChunk(space, fileID, chunk, buffer, {},
                               [&, buffer, chunk](vx::QVResult c) {
                                 if (c != vx::kQVSuccess) {
                                   worst = c;
                                   --running;
                                   return;
                                 }
                                 writer.async([&, buffer, chunk] {
                                   const bool written = writeAt(fd, chunk.startPosition, *buffer);
                                   mainQueue.async([&, written] {
                                     if (!written) worst = vx::kQVFileAccessErr;
                                     --running;
                                   });
                                 });
                               });
      }
      const size_t before = running;
      pump([&] { return running < before; });
    }
    ::close(fd);
    if (worst != vx::kQVSuccess) fail("chunk receive failed: " + std::to_string(worst));
  }
  const double downloadSeconds = secondsSince(start);
  const double downloadPeak = peakRSSMB();
  if (vx::fileMD5(ours) != plan.fileMD5) fail("downloaded file differs");

  // ---- The whole file in one request each way (streamed from and to disk) ----
  ::sync();
  resetPeakRSS();
  start = Clock::now();
  int64_t wholeID = 0;
  done = false;
  (void)client.uploadFile(space, "/", fs::path(source), "whole.bin", {},
                          [&](vx::QVResult c, int64_t id) {
                            done = true;
                            code = c;
                            wholeID = id;
                          });
  pump([&] { return done; });
  if (code != vx::kQVSuccess) fail("whole-file upload failed: " + std::to_string(code));
  const double wholeUploadSeconds = secondsSince(start);
  const double wholeUploadPeak = peakRSSMB();
  const std::string whole = (dir / "whole.bin").string();
  ::sync();
  resetPeakRSS();
  start = Clock::now();
  done = false;
  (void)client.simpleDownloadFile(space, wholeID, 0, whole, {}, [&](vx::QVResult c) {
    done = true;
    code = c;
  });
  pump([&] { return done; });
  if (code != vx::kQVSuccess) fail("whole-file download failed: " + std::to_string(code));
  const double wholeDownloadSeconds = secondsSince(start);
  const double wholeDownloadPeak = peakRSSMB();
  if (vx::fileMD5(whole) != plan.fileMD5) fail("whole-file download differs");

  // ---- The same bytes with curl over the plain path ----
  // The token travels in a header file, never on a command line.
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
  if (vx::fileMD5(theirs) != plan.fileMD5) fail("curl's download differs");

  client.shutdown();
  service.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);

  vx::bench::printFigure("chunk_plan_seconds", planSeconds);
  vx::bench::printFigure("upload_seconds", uploadSeconds);
  vx::bench::printFigure("curl_upload_seconds", curlUploadSeconds);
  vx::bench::printFigure("upload_ratio", uploadSeconds / curlUploadSeconds);
  vx::bench::printFigure("download_seconds", downloadSeconds);
  vx::bench::printFigure("curl_download_seconds", curlDownloadSeconds);
  vx::bench::printFigure("download_ratio", downloadSeconds / curlDownloadSeconds);
  vx::bench::printFigure("upload_peak_rss_mb", uploadPeak);
  vx::bench::printFigure("download_peak_rss_mb", downloadPeak);
  vx::bench::printFigure("whole_file_upload_seconds", wholeUploadSeconds);
  vx::bench::printFigure("whole_file_download_seconds", wholeDownloadSeconds);
  vx::bench::printFigure("whole_file_upload_peak_rss_mb", wholeUploadPeak);
  vx::bench::printFigure("whole_file_download_peak_rss_mb", wholeDownloadPeak);
  return 0;
}
