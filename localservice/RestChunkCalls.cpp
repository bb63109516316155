/*
 * Collects a file sent in pieces into one staging file on disk and, on commit, streams that file
 * through a ContentWriter into the FileStore. Uploads finds a Staged record by space and file ID.
 * The first piece opens the upload in the store and makes the record; later pieces and the commit
 * look it up by the ID that piece answered. The map's mutex guards the lookup and the record's own
 * mutex the staged bytes, so different uploads do not wait for each other's disk writes.
 */
#include "localservice/RestChunkCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "localservice/ContentWriter.h"
#include "localservice/Crypto.h"
#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// fileSize is fixed by the first piece. received is the end of the staged bytes, counted from 0
// without gaps, because upload() refuses a piece that starts beyond it.
struct Staged {
  FileStore::Upload upload;
  int64_t fileSize = 0;
  int64_t received = 0;
  std::string path;
  std::mutex mutex;  // one piece at a time per upload
};

class Uploads {
 public:
  explicit Uploads(FileStore& store) : store_(store) {}
  ~Uploads() {
    for (auto& [key, s] : staged_) ::unlink(s->path.c_str());
  }

  std::shared_ptr<Staged> find(int64_t space, int64_t fileID) {
    std::lock_guard lock(mutex_);
    auto it = staged_.find({space, fileID});
    return it == staged_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Staged> add(const FileStore::Upload& upload, int64_t fileSize) {
    auto s = std::make_shared<Staged>();
    s->upload = upload;
    s->fileSize = fileSize;
    const std::string folder = store_.blobs().root() + "/uploads";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    s->path = folder + "/" + crypto::randomHex(16);
    std::lock_guard lock(mutex_);
    auto& slot = staged_[{upload.spaceID, upload.fileID}];
    if (slot) ::unlink(slot->path.c_str());  // an upload started over
    slot = s;
    return s;
  }

  void drop(int64_t space, int64_t fileID) {
    std::lock_guard lock(mutex_);
    auto it = staged_.find({space, fileID});
    if (it == staged_.end()) return;
    ::unlink(it->second->path.c_str());
    staged_.erase(it);
  }

 private:
  FileStore& store_;
  std::mutex mutex_;
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<Staged>> staged_;
};

// An absent field and one that does not parse both give nullopt, so callers see the two alike.
std::optional<int64_t> intField(const OpenAPICall& call, const char* name) {
  auto f = call.field(name);
  return f ? parseInt64(*f) : std::nullopt;
}

OpenAPIResult fail(FsStatus status) { return openAPIResult(status); }

OpenAPIResult upload(FileStore& store, Uploads& uploads, OpenAPICall& call) {
  const auto space = intField(call, "spaceID");
  const auto fileSize = intField(call, "fileSize");
  const auto offset = intField(call, "offset");
  const auto chunkSize = intField(call, "chunkSize");
  if (!space || !fileSize || !offset || !chunkSize) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing field");
  }
  if (!store.canAccess(call.caller->id, *space)) {
    return OpenAPIResult::fail(kCodeNoPrivilege, "no access to the space");
  }
  const RecordedRequest::Part* piece = nullptr;
  for (const auto& p : call.request.parts) {
    if (p.name == "chunk") piece = &p;
  }
  // chunkSize has to equal the part's length, so it cannot be negative, and the piece must end
  // within the file: with fileSize 10, offset 8 takes at most 2 bytes.
  if (!piece || *fileSize < 0 || *offset < 0 ||
      *chunkSize != static_cast<int64_t>(piece->content.size()) ||
      *offset + *chunkSize > *fileSize) {
    return OpenAPIResult::fail(kCodeInvalidParam, "bad piece");
  }

  std::shared_ptr<Staged> staged;
  const int64_t fileID = intField(call, "fileId").value_or(0);
  if (fileID != 0) staged = uploads.find(*space, fileID);
  // No staging for the ID means a first piece. A non-zero fileID then opens an upload for that
  // file, with no folder or name given; 0 makes a new one, whose folder is dirId, else dirPath,
  // else 0.
  if (!staged) {
    FileStore::Upload handle;
    FsStatus status;
    if (fileID != 0) {
      status = store.beginUpload(*space, 0, {}, {}, fileID, *fileSize, true, handle);
    } else {
      int64_t parent = intField(call, "dirId").value_or(0);
      if (parent == 0) {
        if (auto path = call.field("dirPath"); path && !path->empty() && *path != "/") {
          auto folder = store.folderByPath(*space, *path);
          if (!folder) return fail(FsStatus::BadParent);
          parent = folder->id;
        }
      }
      std::string name, extension;
      splitName(call.field("fileName").value_or(std::string()), name, extension);
      status = store.beginUpload(*space, parent, name, extension, 0, *fileSize, true, handle);
    }
    if (status != FsStatus::OK) return fail(status);
    staged = uploads.add(handle, *fileSize);
  }

  std::lock_guard lock(staged->mutex);
  // With 8 bytes received, a piece may start at 3 or 8 but not at 9, which would leave a hole that
  // received could not show.
  if (*fileSize != staged->fileSize || *offset > staged->received) {
    return OpenAPIResult::fail(kCodeInvalidParam, "piece out of order");
  }
  const int fd = ::open(staged->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(FsStatus::Failed);
  size_t done = 0;
  // pwrite may take fewer bytes than asked, so the loop goes on from done. When it gives up,
  // received stays as it was and the client can send the piece again.
  while (done < piece->content.size()) {
    const ssize_t n = ::pwrite(fd, piece->content.data() + done, piece->content.size() - done,
                               static_cast<off_t>(*offset + static_cast<int64_t>(done)));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != piece->content.size()) return fail(FsStatus::Failed);
  // A resent piece must not lower the mark: after 8 bytes, offset 0 with 4 bytes leaves 8.
  staged->received = std::max(staged->received, *offset + *chunkSize);
  return OpenAPIResult::ok({{"value", staged->upload.fileID}});
}

OpenAPIResult commit(FileStore& store, Uploads& uploads, OpenAPICall& call) {
  const auto space = intField(call, "spaceID");
  const auto fileID = intField(call, "fileID");
  if (!space || !fileID) return OpenAPIResult::fail(kCodeMissingParam, "missing field");
  if (!store.canAccess(call.caller->id, *space)) {
    return OpenAPIResult::fail(kCodeNoPrivilege, "no access to the space");
  }
  auto staged = uploads.find(*space, *fileID);
  if (!staged) return fail(FsStatus::NotFound);
  // Lock order is the record first, then the map inside drop(); find() has let go of the map's
  // mutex by now, so the two cannot deadlock. staged is declared before lock, so the mutex
  // outlives the guard even after drop().
  std::lock_guard lock(staged->mutex);
  if (staged->received != staged->fileSize) {
    return OpenAPIResult::fail(kCodeInvalidParam, "upload incomplete");
  }
  FsStatus status = FsStatus::OK;
  {
    ContentWriter writer(store, staged->upload);
    const int fd = ::open(staged->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || staged->fileSize == 0) {
      std::vector<char> buffer(1 << 20);
      ssize_t n = 0;
      while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        if (!writer.add(buffer.data(), static_cast<size_t>(n))) break;
      }
      if (fd >= 0) ::close(fd);
      status = writer.status() == FsStatus::OK ? writer.finish() : writer.status();
    } else {
      status = FsStatus::Failed;
    }
  }
  // The staging goes even when the writer failed, so a second commit finds nothing and the pieces
  // have to be sent again.
  uploads.drop(*space, *fileID);
  return fail(status);
}

}  // namespace

void registerRestChunkCalls(OpenAPIEndpoint& api, ServiceContext& context) {
  FileStore& store = *context.files;
  // Lives as long as the endpoint's handlers do.
  auto uploads = std::make_shared<Uploads>(store);
  api.add("/api/file/chunkUpload", OpenAPIAccess::Token,
          [&store, uploads](OpenAPICall& call) { return upload(store, *uploads, call); });
  api.add("/api/file/chunkCommit", OpenAPIAccess::Token,
          [&store, uploads](OpenAPICall& call) { return commit(store, *uploads, call); });
}

}  // namespace movari::local
