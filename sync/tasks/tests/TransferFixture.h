// A world for chunk-transfer tests: the local Movari service in-process, a
// signed-in client completing on the test's main queue, a store on a temp
// file, a logger for the tooltip, and the task processor's queue (with the
// clock the test chooses) carrying one TransferAssistant.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "foundation/base/QVLogger.h"
#include "foundation/base/SyncScope.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/TransferAssistant.h"

namespace vx::testing {

// The outcome of one asynchronous operation: its code and how often the
// completion ran.
struct Outcome {
  std::shared_ptr<std::atomic<int32_t>> code = std::make_shared<std::atomic<int32_t>>(INT_MIN);
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  OnceCallback<void(int32_t)> completion() {
    return [c = code, n = calls](int32_t value) {
      c->store(value);
      ++*n;
    };
  }
  bool done() const { return calls->load() > 0; }
};

class TransferFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    space_ = signIn();
    ASSERT_FALSE(tmp_.path().empty());
    db_ = std::make_unique<DBAccessor>(tmp_.file("movari.db"));
    ASSERT_EQ(db_->initDB(nullptr), kQVSuccess);
    db_->initWithUserID(space_, tmp_.path() + "/");
    logger_ = std::make_unique<QVLogger>(tmp_.path(), clock(), mainQueue_, "test");
    queue_ = std::make_unique<SerialQueue>("com.movari.taskProcessorQueue", clock());
    assistant_ = std::make_unique<TransferAssistant>(*client_, *db_, *logger_, *queue_);
  }

  void TearDown() override {
    queue_->shutdown();
    assistant_.reset();
    queue_.reset();
    logger_.reset();
    db_.reset();
    ServiceFixture::TearDown();
  }

  virtual Clock& clock() { return Clock::system(); }

  // Pumps the main queue in short slices until `done` (which may watch the
  // service or the store, not only completions) or 20 s.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      mainQueue_.pumpUntil(done, std::chrono::milliseconds(5));
    }
    return true;
  }

  // Runs `step` on the task queue and pumps the main queue until the
  // completion has run; the outcome keeps counting later calls.
  template <typename Step>
  Outcome run(Step step) {
    Outcome out;
    queue_->async([step = std::move(step),
                   c = std::make_shared<OnceCallback<void(int32_t)>>(out.completion())]() mutable {
      step(std::move(*c));
    });
    EXPECT_TRUE(waitFor([&] { return out.done(); }));
    return out;
  }

  template <typename Fn>
  void onQueue(Fn fn) {
    ASSERT_TRUE(queue_->sync(fn));
  }

  // A local file with `content` and its record as the scan would build it.
  QVFileInfo localFile(const std::string& name, const std::string& content) {
    const std::string path = tmp_.file(name);
    TempFolder::write(path, content);
    return recordOf(path);
  }
  static QVFileInfo recordOf(const std::string& path) {
    QVFileInfo f;
    f.fileAbsPath = path;
    const std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    f.fileName = dot == std::string::npos ? name : name.substr(0, dot);
    f.fileExt = dot == std::string::npos ? "" : name.substr(dot + 1);
    struct stat st {};
    ::stat(path.c_str(), &st);
    f.fileSize = st.st_size;
    f.fileModifyTime = millisFromFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    f.fileCreateTime = f.fileModifyTime;
    return f;
  }

  // Deterministic bytes that differ from chunk to chunk.
  static std::string bytesOf(int64_t size, uint32_t seed = 1) {
    std::string s(static_cast<size_t>(size), '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return s;
  }

  // The pre-add, the chunk rows and the transfer of a new file; returns the
  // transfer's code (the pre-add must succeed).
  int32_t uploadNew(QVFileInfo& info) {
    Outcome planned = run([&](auto done) {
      DeltaTransfer::sharedTransfer().uploadNewFile(space_, info, *assistant_, std::move(done));
    });
    EXPECT_EQ(planned.code->load(), kQVSuccess);
    onQueue(
        [&] { db_->initFileStateAndChunkInfo(space_, info, 1, assistant_->progress(), false); });
    Outcome moved = run([&](auto done) {
      assistant_->initTaskAndStart(space_, info, info.fileAbsPath, kTransferNewUpload,
                                   std::move(done));
    });
    return moved.code->load();
  }

  int32_t commit(const QVFileInfo& info) {
    std::atomic<int32_t> code{INT_MIN};
    client_->commitFile(space_, info.fileID, info.fileVersion, info.fileSize,
                        [&](QVResult c) { code = c; });
    EXPECT_TRUE(waitFor([&] { return code != INT_MIN; }));
    return code;
  }

  // The service's record of the committed file at `path` ("/a.bin").
  QVFileInfo serverFile(const std::string& path) {
    QVFileInfo f;
    EXPECT_EQ(client_->getFileInfoByAbsPathSync(space_, path, f), kQVSuccess);
    return f;
  }

  std::vector<ChunkStatus> rows(int64_t fileID, int64_t version) {
    std::vector<ChunkStatus> out;
    db_->getFileProgress(fileID, version, out);
    return out;
  }

  size_t requestsOf(const std::string& command) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command;
    return n;
  }

  TempFolder tmp_;
  int64_t space_ = 0;
  std::unique_ptr<DBAccessor> db_;
  std::unique_ptr<QVLogger> logger_;
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<TransferAssistant> assistant_;
};

}  // namespace vx::testing
