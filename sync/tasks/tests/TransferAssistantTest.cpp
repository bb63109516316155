// The transfer assistant against the local Movari service over real HTTP:
// chunks in flight, slot reuse, retries, stops, resumes, integrity of
// fetched chunks and write failures. Every upload ends with the service's
// bytes compared with the local file, every download with the cache file
// compared with the service's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/base/FileDigest.h"
#include "foundation/store/tests/CommittedCount.h"
#include "sync/tasks/TransferTexts.h"
#include "sync/tasks/tests/TransferFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

Fault passFault(const std::string& command, int times) {
  Fault f;
  f.command = command;
  f.times = times;
  return f;
}
Fault delayFault(const std::string& command, int ms) {
  Fault f = passFault(command, -1);
  f.delayMs = ms;
  return f;
}
// Holds each matching request until `*release` is set (60 s at most), so
// the test acts while requests wait, however slowly the machine runs.
Fault holdFault(const std::string& command, std::shared_ptr<std::atomic<bool>> release) {
  Fault f = passFault(command, -1);
  f.whileHeld = [release](const auto&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!*release && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  return f;
}
Fault dropFault(const std::string& command, int times) {
  Fault f = passFault(command, times);
  f.dropConnection = true;
  return f;
}
Fault headerFault(const std::string& command, const std::string& e, int times) {
  Fault f = passFault(command, times);
  f.headers = {{"e", e}};
  return f;
}
Fault bodyFault(const std::string& command, std::string body, int times) {
  Fault f = passFault(command, times);
  f.body = std::move(body);
  return f;
}

class TransferAssistantTest : public TransferFixture {
 protected:
  // Chunk requests of `command` still waiting for their answer.
  size_t inFlight(const std::string& command) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command && r.status == 0;
    return n;
  }
  size_t doneRows(int64_t fileID, int64_t version) {
    size_t n = 0;
    for (const auto& c : rows(fileID, version)) n += c.status == 0;
    return n;
  }
  // Plans a new upload and stores its rows; returns the record.
  QVFileInfo planUpload(const std::string& name, const std::string& content) {
    QVFileInfo info = localFile(name, content);
    Outcome planned = run([&](auto done) {
      DeltaTransfer::sharedTransfer().uploadNewFile(space_, info, *assistant_, std::move(done));
    });
    EXPECT_EQ(planned.code->load(), kQVSuccess);
    onQueue(
        [&] { db_->initFileStateAndChunkInfo(space_, info, 1, assistant_->progress(), false); });
    return info;
  }
  Outcome startAsync(const QVFileInfo& info, const std::string& path, int32_t type) {
    Outcome out;
    assistant_->initTaskAndStart(space_, info, path, type, out.completion());
    return out;
  }
  // Plans a download of the service file at `path` into `cache` with rows.
  QVFileInfo planDownload(const std::string& path, const std::string& cache) {
    QVFileInfo server = serverFile(path);
    Outcome planned = run([&](auto done) {
      DeltaTransfer::sharedTransfer().downloadFile(space_, server, cache, *assistant_,
                                                   std::move(done));
    });
    EXPECT_EQ(planned.code->load(), kQVSuccess);
    onQueue(
        [&] { db_->initFileStateAndChunkInfo(space_, server, 2, assistant_->progress(), false); });
    return server;
  }
  // The whole-file digest of the download that last reported 0.
  std::string digestOfLastDownload() {
    struct Answer {
      std::string md5 = "(none)";
      std::atomic<bool> given{false};
    };
    auto answer = std::make_shared<Answer>();
    onQueue([&] {
      assistant_->whenDownloadDigestReady([answer](int32_t, std::string text) {
        answer->md5 = std::move(text);
        answer->given = true;
      });
    });
    EXPECT_TRUE(waitFor([&] { return answer->given.load(); }));
    return answer->given ? answer->md5 : "(none)";
  }
  // Lets answers and posted steps run for a moment.
  void settle() {
    mainQueue_.pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  }
};

TEST_F(TransferAssistantTest, EightChunksNeverMoreThanSixInFlightAndOnlyOwnRowsMarked) {
  const std::string content = bytesOf(8 * kChunkSize - 1000, 3);
  QVFileInfo info = planUpload("big.bin", content);
  // Another file's row that happens to carry the same chunk identifier.
  QVFileInfo other;
  other.fileID = 987654;
  other.fileVersion = 1;
  std::vector<ChunkStatus> shared;
  onQueue([&] { shared = {assistant_->progress()[0]}; });
  db_->initFileStateAndChunkInfo(space_, other, 1, shared, false);

  // Long enough that all six slots fill while the first request still
  // waits, even when a loaded machine reads the chunks slowly.
  service_->addFault(delayFault("300", 2000));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  size_t most = 0;
  ASSERT_TRUE(waitFor([&] {
    most = std::max(most, inFlight("300"));
    return out.done();
  }));
  EXPECT_EQ(out.code->load(), kQVSuccess);
  EXPECT_EQ(most, TransferAssistant::kMaxInFlight);
  EXPECT_EQ(requestsOf("300"), 8u);  // seven and eight went through freed slots
  EXPECT_EQ(doneRows(info.fileID, info.fileVersion), 8u);
  EXPECT_EQ(rows(other.fileID, other.fileVersion)[0].status, kChunkNeedProcess);
  EXPECT_EQ(logger_->progressTooltip().value_or(""), "上传新文件：big \n上传进度：100.0%");
  ASSERT_EQ(commit(info), kQVSuccess);
  EXPECT_EQ(service_->treeOf(space_)["/big.bin"], MD5String(content));
  settle();
  EXPECT_EQ(out.calls->load(), 1);
}

TEST_F(TransferAssistantTest, ChunksTheServiceHoldsAreNotSent) {
  const std::string content = bytesOf(3000000, 5);
  QVFileInfo first = planUpload("one.bin", content);
  ASSERT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, first, first.fileAbsPath, kTransferNewUpload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
  ASSERT_EQ(commit(first), kQVSuccess);
  const size_t sent = requestsOf("300");

  QVFileInfo copy = planUpload("copy.bin", content);
  onQueue([&] {
    for (const auto& c : assistant_->progress()) EXPECT_EQ(c.status, 0);
  });
  EXPECT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, copy, copy.fileAbsPath, kTransferNewUpload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
  EXPECT_EQ(requestsOf("300"), sent);
  ASSERT_EQ(commit(copy), kQVSuccess);
  EXPECT_EQ(service_->fileContent(space_, copy.fileID), content);
}

TEST_F(TransferAssistantTest, NetworkFailuresRetriedTwelveTimesSinceTheLastFinishedChunk) {
  // Seven chunks: twelve failures before any chunk finishes, then held
  // answers; once six requests are waiting, twelve more failures hit the
  // chunk that follows the first finished one. 24 failures in all, never
  // thirteen since a finished chunk.
  const std::string content = bytesOf(7 * kChunkSize - 10, 8);
  QVFileInfo info = planUpload("seven.bin", content);
  auto release = std::make_shared<std::atomic<bool>>(false);
  service_->addFault(dropFault("300", 12));
  service_->addFault(holdFault("300", release));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  ASSERT_TRUE(waitFor([&] { return requestsOf("300") >= 18; }));
  service_->clearFaults();
  service_->addFault(dropFault("300", 12));
  EXPECT_EQ(doneRows(info.fileID, info.fileVersion), 0u);
  *release = true;
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVSuccess);
  size_t dropped = 0;
  for (const auto& r : service_->requests()) dropped += r.command() == "300" && r.status == 0;
  EXPECT_EQ(dropped, 24u);
  ASSERT_EQ(commit(info), kQVSuccess);
  EXPECT_EQ(service_->fileContent(space_, info.fileID), content);

  // The thirteenth failure in a row ends the transfer.
  service_->clearFaults();
  service_->addFault(dropFault("300", -1));
  QVFileInfo lone = planUpload("lone.bin", bytesOf(1000, 2));
  const size_t before = requestsOf("300");
  Outcome failed = run([&](auto done) {
    assistant_->initTaskAndStart(space_, lone, lone.fileAbsPath, kTransferNewUpload,
                                 std::move(done));
  });
  EXPECT_EQ(failed.code->load(), kQVNetworkRetryExhausted);
  // Thirteen attempts; the transport may resend one on a reused connection
  // that died, which the service also counts.
  EXPECT_GE(requestsOf("300") - before, 13u);
  EXPECT_LE(requestsOf("300") - before, 26u);
  EXPECT_EQ(doneRows(lone.fileID, lone.fileVersion), 0u);
}

TEST_F(TransferAssistantTest, AChunkCodeWithoutRetryEndsTheTransferWithThatCode) {
  struct Case {
    std::string header;
    int32_t code;
  };
  for (const Case& c :
       {Case{"-80", kQVOutOfQuota}, Case{"1", kQVHeaderFailed}, Case{"-500", kQVHeaderError500}}) {
    service_->clearFaults();
    service_->addFault(headerFault("300", c.header, -1));
    QVFileInfo info = planUpload("q" + c.header + ".bin", bytesOf(3000000, 11));
    Outcome out = run([&](auto done) {
      assistant_->initTaskAndStart(space_, info, info.fileAbsPath, kTransferNewUpload,
                                   std::move(done));
    });
    EXPECT_EQ(out.code->load(), c.code);
    settle();
    EXPECT_EQ(out.calls->load(), 1);
  }
  // The next transfer is not touched by the earlier reason.
  service_->clearFaults();
  QVFileInfo next = planUpload("next.bin", bytesOf(100, 12));
  EXPECT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, next, next.fileAbsPath, kTransferNewUpload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
}

TEST_F(TransferAssistantTest, StopDuringTransferReportsOnceAndAResumeSendsOnlyWhatIsLeft) {
  const std::string content = bytesOf(8 * kChunkSize - 77, 13);
  QVFileInfo info = planUpload("stop.bin", content);
  // Two chunks finish at once, the rest hang until cancelled.
  service_->addFault(passFault("300", 2));
  service_->addFault(delayFault("300", 5000));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  ASSERT_TRUE(waitFor(
      [&] { return doneRows(info.fileID, info.fileVersion) == 2 && requestsOf("300") == 8; }));
  assistant_->stop();
  assistant_->stop();
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVTransferStopped);
  assistant_->stop();  // after the report: kept for the next start only
  settle();
  EXPECT_EQ(out.calls->load(), 1);
  EXPECT_EQ(doneRows(info.fileID, info.fileVersion), 2u);

  // The stop asked after the report reaches the next start once.
  Outcome next = run([&](auto done) {
    assistant_->initTaskAndStart(space_, info, info.fileAbsPath, kTransferResumedUpload,
                                 std::move(done));
  });
  EXPECT_EQ(next.code->load(), kQVTransferStopped);

  // Resume from the rows: the check passes and only six chunks go out.
  service_->clearFaults();
  service_->clearRequests();
  onQueue([&] { db_->getFileProgress(info.fileID, info.fileVersion, assistant_->progress()); });
  QVFileInfo resumed = info;
  ASSERT_EQ(run([&](auto done) {
              DeltaTransfer::sharedTransfer().continueUploadFile(resumed, *assistant_,
                                                                 std::move(done));
            }).code->load(),
            kQVSuccess);
  Outcome rest = run([&](auto done) {
    assistant_->initTaskAndStart(space_, resumed, resumed.fileAbsPath, kTransferResumedUpload,
                                 std::move(done));
  });
  ASSERT_EQ(rest.code->load(), kQVSuccess);
  EXPECT_EQ(requestsOf("300"), 6u);
  EXPECT_EQ(logger_->progressTooltip().value_or(""), "续上传文件：stop \n上传进度：100.0%");
  ASSERT_EQ(commit(resumed), kQVSuccess);
  EXPECT_EQ(service_->fileContent(space_, resumed.fileID), content);
}

// clearAll() while chunks are on the way answers the running transfer with
// -30, once, and leaves the assistant empty for the next file.
TEST_F(TransferAssistantTest, ClearAllAnswersARunningTransferWithStopped) {
  const std::string content = bytesOf(2 * kChunkSize, 21);
  QVFileInfo info = planUpload("cleared.bin", content);
  service_->addFault(delayFault("300", 5000));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  ASSERT_TRUE(waitFor([&] { return requestsOf("300") >= 1; }));
  assistant_->clearAll();
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVTransferStopped);
  service_->clearFaults();
  settle();
  EXPECT_EQ(out.calls->load(), 1);
  onQueue([&] { EXPECT_TRUE(assistant_->progress().empty()); });
}

TEST_F(TransferAssistantTest, FileChangedDuringUploadStopsBeforeTheNextChunk) {
  const std::string content = bytesOf(8 * kChunkSize, 14);
  QVFileInfo info = planUpload("moving.bin", content);
  auto release = std::make_shared<std::atomic<bool>>(false);
  service_->addFault(holdFault("300", release));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  ASSERT_TRUE(waitFor([&] { return requestsOf("300") >= 1; }));
  TempFolder::write(info.fileAbsPath, content + "more");
  *release = true;
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVTaskCancelled);
  EXPECT_LE(requestsOf("300"), 6u);
}

TEST_F(TransferAssistantTest, DownloadFillsTheCacheFileAndAnEmptyFileIsCreated) {
  const std::string content = bytesOf(3000000, 15);
  ASSERT_GT(service_->putFileAt(space_, "/get.bin", content), 0);
  const std::string cache = tmp_.file("get.cache");
  QVFileInfo server = planDownload("/get.bin", cache);
  ASSERT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, server, cache, kTransferNewDownload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
  EXPECT_EQ(TempFolder::read(cache), content);
  EXPECT_EQ(doneRows(server.fileID, server.fileVersion), 2u);
  EXPECT_EQ(digestOfLastDownload(), MD5String(content));

  // A resumed download whose done chunk was damaged in the cache file is
  // refused by the check and starts over with every chunk.
  std::string damaged = content;
  damaged[5] ^= 1;
  TempFolder::write(cache, damaged);
  onQueue([&] { db_->getFileProgress(server.fileID, server.fileVersion, assistant_->progress()); });
  EXPECT_EQ(run([&](auto done) {
              DeltaTransfer::sharedTransfer().continueDownloadFile(server, cache, *assistant_,
                                                                   std::move(done));
            }).code->load(),
            kQVTaskCancelled);
  const size_t before = requestsOf("1200");
  planDownload("/get.bin", cache);
  ASSERT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, server, cache, kTransferNewDownload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
  EXPECT_EQ(requestsOf("1200") - before, 2u);
  EXPECT_EQ(TempFolder::read(cache), content);

  ASSERT_GT(service_->putFileAt(space_, "/none.txt", ""), 0);
  const std::string emptyCache = tmp_.file("none.cache");
  QVFileInfo empty = planDownload("/none.txt", emptyCache);
  EXPECT_EQ(run([&](auto done) {
              assistant_->initTaskAndStart(space_, empty, emptyCache, kTransferNewDownload,
                                           std::move(done));
            }).code->load(),
            kQVSuccess);
  EXPECT_TRUE(std::filesystem::is_regular_file(emptyCache));
  EXPECT_EQ(std::filesystem::file_size(emptyCache), 0u);
  EXPECT_EQ(digestOfLastDownload(), kZeroSizeMD5);
  // Asked once per download: a second ask gets nothing.
  EXPECT_EQ(digestOfLastDownload(), "");
}

// The whole-file digest is taken from the cache file as written, chunks of
// earlier runs included: bytes that differ on disk show in it even when
// every chunk that came over the network was right.
TEST_F(TransferAssistantTest, TheDownloadDigestIsTheCacheFileReadBackInOrder) {
  const std::string content = bytesOf(3 * kChunkSize - 7, 18);
  ASSERT_GT(service_->putFileAt(space_, "/three.bin", content), 0);
  const std::string cache = tmp_.file("three.cache");
  QVFileInfo server = planDownload("/three.bin", cache);
  struct Case {
    const char* what;
    bool damageTheEarlierChunk;
  };
  for (const Case& c : {Case{"earlier chunk intact", false}, Case{"earlier chunk damaged", true}}) {
    SCOPED_TRACE(c.what);
    // The middle chunk counts as done by an earlier run.
    std::string onDisk(content.size(), '\0');
    std::copy_n(content.begin() + kChunkSize, kChunkSize, onDisk.begin() + kChunkSize);
    if (c.damageTheEarlierChunk) onDisk[kChunkSize + 9] ^= 1;
    TempFolder::write(cache, onDisk);
    onQueue([&] {
      db_->getFileProgress(server.fileID, server.fileVersion, assistant_->progress());
      for (auto& chunk : assistant_->progress()) chunk.status = kChunkNeedProcess;
      assistant_->progress()[1].status = 0;
    });
    const size_t before = requestsOf("1200");
    ASSERT_EQ(run([&](auto done) {
                assistant_->initTaskAndStart(space_, server, cache, kTransferResumedDownload,
                                             std::move(done));
              }).code->load(),
              kQVSuccess);
    EXPECT_EQ(requestsOf("1200") - before, 2u);
    const std::string written = TempFolder::read(cache);
    EXPECT_EQ(written == content, !c.damageTheEarlierChunk);
    EXPECT_EQ(digestOfLastDownload(), MD5String(written));
  }
}

TEST_F(TransferAssistantTest, AWriteThatFailsGivesLackOfDiskSpace) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A large chunk is written off the task queue, a small one on it.
  for (const int64_t size : {int64_t{3000000}, int64_t{4096}}) {
    SCOPED_TRACE(size);
    const std::string content = bytesOf(size, 16);
    const std::string path = "/full" + std::to_string(size) + ".bin";
    ASSERT_GT(service_->putFileAt(space_, path, content), 0);
    // Every write to /dev/full fails as on a full disk. Handed over as a
    // download's cache file is: the assistant opens only regular files.
    QVFileInfo server = planDownload(path, "/dev/full");
    Outcome out = run([&](auto done) {
      assistant_->useDownloadFile(::open("/dev/full", O_RDWR | O_CLOEXEC));
      assistant_->initTaskAndStart(space_, server, "/dev/full", kTransferNewDownload,
                                   std::move(done));
    });
    EXPECT_EQ(out.code->load(), kQVLackOfDiskSpace);
    settle();
    EXPECT_EQ(out.calls->load(), 1);
    EXPECT_EQ(doneRows(server.fileID, server.fileVersion), 0u);
    onQueue([&] { assistant_->clearAll(); });
  }
}

// A download's answers go straight to the task queue: the chunk list, the
// chunks, their checks, writes and the whole-file digest never wait for the
// client's completion queue (the application's GUI thread), which this test
// never runs while the files move.
TEST_F(TransferAssistantTest, DownloadsNeedNothingOfTheClientsCompletionQueue) {
  // Around the size up to which chunks are handled on the task queue itself.
  for (const int64_t size : {int64_t{1}, int64_t{4096}, TransferAssistant::kInlineIoBytes,
                             TransferAssistant::kInlineIoBytes + 1, int64_t{3000000}}) {
    SCOPED_TRACE(size);
    const std::string content = bytesOf(size, static_cast<uint32_t>(size % 1000 + 3));
    const std::string path = "/q" + std::to_string(size) + ".bin";
    ASSERT_GT(service_->putFileAt(space_, path, content), 0);
    const QVFileInfo server = serverFile(path);
    const std::string cache = tmp_.file("q" + std::to_string(size) + ".cache");
    struct Result {
      std::atomic<int32_t> code{INT_MIN};
      std::string md5 = "(none)";
      std::atomic<bool> given{false};
    };
    auto result = std::make_shared<Result>();
    queue_->async([&, result] {
      DeltaTransfer::sharedTransfer().downloadFile(
          space_, server, cache, *assistant_, [&, result](int32_t planned) {
            if (planned != kQVSuccess) {
              result->code = planned;
              result->given = true;
              return;
            }
            db_->initFileStateAndChunkInfo(space_, server, 2, assistant_->progress(), false);
            assistant_->initTaskAndStart(
                space_, server, cache, kTransferNewDownload, [&, result](int32_t moved) {
                  result->code = moved;
                  if (moved != kQVSuccess) {
                    result->given = true;
                    return;
                  }
                  assistant_->whenDownloadDigestReady([result](int32_t, std::string md5) {
                    result->md5 = std::move(md5);
                    result->given = true;
                  });
                });
          });
    });
    // Waits without running the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!result->given && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(result->given);
    EXPECT_EQ(result->code.load(), kQVSuccess);
    EXPECT_EQ(result->md5, MD5String(content));
    EXPECT_EQ(TempFolder::read(cache), content);
  }
}

// The chunk of a one-chunk download is recorded as a deferred write; the
// file is put in place once its digest is ready, so by then every chunk
// record must be in the store's file: a crash after the file is in place
// must not find a chunk still to fetch or a file row still pending.
TEST_F(TransferAssistantTest, TheChunkRecordsOfADownloadAreInTheFileWhenItsDigestIsReady) {
  auto committedDoneChunks = [this](int64_t fileID) {
    return committedCount(tmp_.file("movari.db"),
                          "select count(*) from nd_files_parts where status = 0 and file_id = " +
                              std::to_string(fileID));
  };
  for (const int64_t size : {int64_t{4096}, int64_t{2 * kChunkSize + 5}}) {
    SCOPED_TRACE(size);
    const std::string path = "/rows" + std::to_string(size) + ".bin";
    ASSERT_GT(service_->putFileAt(space_, path, bytesOf(size, 9)), 0);
    const std::string cache = tmp_.file("rows" + std::to_string(size) + ".cache");
    const QVFileInfo server = planDownload(path, cache);
    const int64_t chunks = static_cast<int64_t>(rows(server.fileID, server.fileVersion).size());
    ASSERT_EQ(run([&](auto done) {
                assistant_->initTaskAndStart(space_, server, cache, kTransferNewDownload,
                                             std::move(done));
              }).code->load(),
              kQVSuccess);
    std::atomic<int64_t> inFile{-2};
    onQueue([&] {
      assistant_->whenDownloadDigestReady(
          [&](int32_t, std::string) { inFile = committedDoneChunks(server.fileID); });
    });
    ASSERT_TRUE(waitFor([&] { return inFile.load() != -2; }));
    EXPECT_EQ(inFile.load(), chunks);
  }
}

// The task queue on a manual clock: the 2-second retries move only when the
// test moves time.
class TransferRetryTest : public TransferAssistantTest {
 protected:
  Clock& clock() override { return manual_; }
  ManualClock manual_;
};

TEST_F(TransferRetryTest, DataMismatchIsSentAgainAfterTwoSecondsWhileOtherSlotsGoOn) {
  const std::string content = bytesOf(3000000, 17);
  QVFileInfo info = planUpload("retry.bin", content);
  service_->addFault(headerFault("300", "-120", 1));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  // One chunk is answered -78, the other finishes meanwhile; both answers
  // are in before the clock moves.
  ASSERT_TRUE(waitFor([&] {
    return doneRows(info.fileID, info.fileVersion) == 1 && requestsOf("300") == 2 &&
           inFlight("300") == 0;
  }));
  settle();
  EXPECT_FALSE(out.done());
  EXPECT_EQ(requestsOf("300"), 2u);
  manual_.advance(std::chrono::milliseconds(1900));
  settle();
  EXPECT_EQ(requestsOf("300"), 2u);
  manual_.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVSuccess);
  EXPECT_EQ(requestsOf("300"), 3u);
  ASSERT_EQ(commit(info), kQVSuccess);
  EXPECT_EQ(service_->fileContent(space_, info.fileID), content);
}

TEST_F(TransferRetryTest, AChunkWithOtherBytesThanListedNeverReachesTheFile) {
  const std::string content = bytesOf(3000000, 18);
  ASSERT_GT(service_->putFileAt(space_, "/bad.bin", content), 0);
  const std::string cache = tmp_.file("bad.cache");
  QVFileInfo server = planDownload("/bad.bin", cache);
  // Every fetch answers bytes of the listed length that are not the chunk.
  service_->addFault(bodyFault("1200", std::string(2097143, 'x'), -1));
  Outcome out = startAsync(server, cache, kTransferNewDownload);
  // The clock moves past each retry until the transfer ends (real time
  // bounds it: a loaded machine needs more rounds of it).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!out.done() && std::chrono::steady_clock::now() < limit) {
    settle();
    manual_.advance(std::chrono::milliseconds(2100));
  }
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVTaskCancelled);
  // The first chunk to reach the bound ends the transfer; the other chunk
  // may be one answer short of it by then.
  EXPECT_GE(requestsOf("1200"), static_cast<size_t>(TransferAssistant::kMaxBadChunkBodies));
  EXPECT_LE(requestsOf("1200"), 2u * TransferAssistant::kMaxBadChunkBodies);
  EXPECT_EQ(TempFolder::read(cache).find('x'), std::string::npos);
  EXPECT_EQ(doneRows(server.fileID, server.fileVersion), 0u);

  // A bad body now and then is fetched again and the file comes out whole.
  service_->clearFaults();
  service_->addFault(bodyFault("1200", std::string(2097143, 'x'), 1));
  planDownload("/bad.bin", cache);
  Outcome again = startAsync(server, cache, kTransferNewDownload);
  const auto againLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!again.done() && std::chrono::steady_clock::now() < againLimit) {
    settle();
    manual_.advance(std::chrono::milliseconds(2100));
  }
  ASSERT_TRUE(waitFor([&] { return again.done(); }));
  EXPECT_EQ(again.code->load(), kQVSuccess);
  EXPECT_EQ(TempFolder::read(cache), content);
}

TEST_F(TransferRetryTest, ARetryDueAfterAStopDoesNothing) {
  QVFileInfo info = planUpload("late.bin", bytesOf(1000, 19));
  service_->addFault(headerFault("300", "-130", 1));
  Outcome out = startAsync(info, info.fileAbsPath, kTransferNewUpload);
  ASSERT_TRUE(waitFor([&] { return requestsOf("300") == 1 && inFlight("300") == 0; }));
  settle();
  assistant_->stop();
  ASSERT_TRUE(waitFor([&] { return out.done(); }));
  EXPECT_EQ(out.code->load(), kQVTransferStopped);
  manual_.advance(std::chrono::milliseconds(2100));
  settle();
  EXPECT_EQ(requestsOf("300"), 1u);
  EXPECT_EQ(out.calls->load(), 1);
}

}  // namespace
}  // namespace vx::testing
