/*
 * Moves whole files between HTTP bodies and the chunk store, through legacy commands 5000 and 6000
 * and through plain PUT and GET paths. An upload resolves its folder, opens an upload handle in
 * the store, feeds the bytes to a ContentWriter and then calls finish, or abort when reading or
 * storing failed. A download looks up the chunks of a version and attaches a stream that produces
 * the bytes as they are sent. The registered handlers hold references to the store, context and
 * legacy endpoint, so those must outlive the routes.
 */
#include "localservice/WholeFileCalls.h"

#include <memory>

#include "localservice/ContentWriter.h"
#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// The folder an upload names by header: "pid", else "fullname".
std::optional<int64_t> uploadFolder(FileStore& store, int64_t space, const RecordedRequest& r) {
  // A "pid" header decides alone: one that is not a whole number or names no folder fails the
  // upload, without falling back to "fullname".
  if (r.hasHeader("pid")) {
    auto id = parseInt64(r.header("pid"));
    if (!id) return std::nullopt;
    // Identifier 0 is the root and skips the folder lookup.
    if (*id != 0 && !store.folder(space, *id)) return std::nullopt;
    return *id;
  }
  const auto path = percentDecode(r.header("fullname"));
  if (!path) return std::nullopt;
  if (path->empty() || *path == "/") return int64_t{0};
  auto folder = store.folderByPath(space, *path);
  if (!folder) return std::nullopt;
  return folder->id;
}

// Runs `start` for each part and `sink` for its bytes, whether the body is streamed or already
// split into parts. `inFile` tells whether the current bytes belong to the accepted file, and
// `writer` exists only once the store has accepted the upload.
LegacyResult upload(FileStore& store, LegacyCall& call) {
  const int64_t space = spaceOf(call);
  const auto parent = uploadFolder(store, space, call.request);
  if (!parent) return LegacyResult::fail(kLegacyNotFound);

  FileStore::Upload handle;
  std::unique_ptr<ContentWriter> writer;
  // Stays BadRequest until beginUpload replaces it, so a file name that cannot be percent-decoded
  // is answered with that status.
  FsStatus status = FsStatus::BadRequest;
  bool sawFile = false;
  bool inFile = false;
  auto start = [&](const BodyReader::PartHeader& part) {
    inFile = false;
    // Other form fields are passed over: returning true goes on to the next part, and with
    // `inFile` false their bytes are dropped.
    if ((part.name != "file" && part.name != "photo") || part.fileName.empty()) return true;
    if (sawFile) return false;  // one file per upload
    sawFile = true;
    const auto full = percentDecode(part.fileName);
    if (!full) return false;
    std::string name, extension;
    splitName(*full, name, extension);
    // The -1 stands where plainPut passes the Content-Length: the size of a single part is not
    // known before it is read.
    status = store.beginUpload(space, *parent, name, extension, 0, -1, true, handle);
    if (status != FsStatus::OK) return false;
    writer = std::make_unique<ContentWriter>(store, handle);
    inFile = true;
    return true;
  };
  // A refused chunk ends the file but not the reading: the rest of the body
  // is read and dropped so the client gets the answer, not a cut connection.
  auto sink = [&](const char* data, size_t n) {
    if (inFile && !writer->add(data, n)) inFile = false;
    return true;
  };

  if (call.stream) {
    const bool read = call.stream->isMultipart() && call.stream->readParts(start, sink);
    // The body broke off or was refused after the upload had begun. A storage error recorded by
    // the writer is more precise than BadRequest, so it wins.
    if (!read && writer) {
      status = writer->status() != FsStatus::OK ? writer->status() : FsStatus::BadRequest;
      writer->abort();
      return legacyResult(status);
    }
  } else {
    for (const auto& p : call.request.parts) {
      if (!start({p.name, p.fileName, p.contentType})) break;
      if (writer) sink(p.content.data(), p.content.size());
    }
  }
  // Without a writer nothing was begun, so there is nothing to abort. A body with no usable file
  // part gives BadRequest; a refused file gives the reason left in `status`.
  if (!writer) return legacyResult(sawFile ? status : FsStatus::BadRequest);
  // A chunk refused while reading is reported only here, after the body has been consumed.
  if (writer->status() != FsStatus::OK) {
    status = writer->status();
    writer->abort();
    return legacyResult(status);
  }
  status = writer->finish();
  if (status != FsStatus::OK) return legacyResult(status);
  auto file = store.file(space, handle.fileID);
  if (!file) return LegacyResult::fail(kLegacyNotFound);
  return LegacyResult::ok({{"files", nlohmann::json::array({fileJSON(*file)})}});
}

// Only the first entry of "files" is served. The chunk list is fetched before replying, so a bad
// identifier or version still gets a proper error instead of a broken stream.
LegacyResult download(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto id = intOf(file, "id");
  if (!id) return LegacyResult::fail(kLegacyBadRequest);
  int64_t version = 0;
  std::vector<ChunkRecord> chunks;
  const FsStatus status =
      store.versionChunks(spaceOf(call), *id, intOr(file, "version", 0), version, chunks);
  if (status != FsStatus::OK) return legacyResult(status);
  LegacyResult r;
  r.stream = store.contentStream(chunks);
  return r;
}

// The first source present decides: the Authorization header, then "accessToken", then the query
// field. An invalid bearer token is therefore not rescued by a valid query token. The "Bearer "
// prefix is matched with its exact case, and a request with no token fails the check as Missing.
std::optional<int64_t> plainCaller(ServiceContext& context, const RecordedRequest& r) {
  std::string token;
  const std::string auth = r.header("authorization");
  if (auth.rfind("Bearer ", 0) == 0) {
    token = auth.substr(7);
  } else if (r.hasHeader("accessToken")) {
    token = r.header("accessToken");
  } else if (auto q = r.query.find("access_token"); q != r.query.end()) {
    token = q->second;
  }
  const TokenCheck check = context.tokens.check(token, TokenKind::Access);
  if (check.state != TokenState::Valid) return std::nullopt;
  return check.accountID;
}

// Maps store results to HTTP codes for the plain path; results not named here, such as BadName,
// become 400.
int plainStatus(FsStatus status) {
  switch (status) {
    case FsStatus::OK:
      return 200;
    case FsStatus::NotFound:
    case FsStatus::BadParent:
      return 404;
    case FsStatus::NameTaken:
    case FsStatus::Conflict:
      return 409;
    case FsStatus::OutOfQuota:
      return 507;
    case FsStatus::NoAccess:
      return 403;
    case FsStatus::Failed:
      return 500;
    default:
      return 400;
  }
}

Reply plainError(FsStatus status) { return Reply::text(plainStatus(status), "refused\n"); }

constexpr const char* kPlainPrefix = "/plain";

Reply plainPut(ServiceContext& context, const RecordedRequest& r, const BodyReader& body) {
  FileStore& store = *context.files;
  const auto account = plainCaller(context, r);
  if (!account) return Reply::text(401, "sign-in required\n");
  // The leading slash is kept: "/plain/a/b.txt" gives "/a/b.txt", which splits into the folder
  // "/a/" and the name "b.txt". A path ending in a slash, such as "/plain/a/", has no file name
  // and is refused.
  const std::string path = r.path.substr(std::string(kPlainPrefix).size());
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) {
    return plainError(FsStatus::BadName);
  }
  int64_t parent = 0;
  FsStatus status = store.ensureFolderPath(*account, path.substr(0, slash + 1), parent);
  if (status != FsStatus::OK) return plainError(status);
  std::string name, extension;
  splitName(path.substr(slash + 1), name, extension);
  // A missing or malformed length becomes -1, the value upload uses for an unknown size.
  const int64_t expected = parseInt64(r.header("content-length")).value_or(-1);
  FileStore::Upload handle;
  status = store.beginUpload(*account, parent, name, extension, 0, expected, true, handle);
  if (status != FsStatus::OK) return plainError(status);
  ContentWriter writer(store, handle);
  // After a refused chunk the rest is read and dropped (see upload above).
  const bool read = body.read([&writer](const char* d, size_t n) {
    if (writer.status() == FsStatus::OK) writer.add(d, n);
    return true;
  });
  // Either the connection failed or a chunk was refused; the upload is abandoned in both cases,
  // and the writer's own error is preferred for the reply.
  if (!read || writer.status() != FsStatus::OK) {
    const FsStatus failed =
        writer.status() != FsStatus::OK ? writer.status() : FsStatus::BadRequest;
    writer.abort();
    return plainError(failed);
  }
  status = writer.finish();
  if (status != FsStatus::OK) return plainError(status);
  auto file = store.file(*account, handle.fileID);
  if (!file) return plainError(FsStatus::NotFound);
  return Reply::json(
      {{"id", file->id}, {"version", file->version}, {"size", file->size}, {"md5", file->md5}},
      201);
}

Reply plainGet(ServiceContext& context, const RecordedRequest& r) {
  FileStore& store = *context.files;
  // PUT has its own streamed route, so other methods arriving here are refused before the token is
  // looked at.
  if (r.method != "GET") return Reply::text(405, "method not allowed\n");
  const auto account = plainCaller(context, r);
  if (!account) return Reply::text(401, "sign-in required\n");
  const auto file = store.fileByPath(*account, r.path.substr(std::string(kPlainPrefix).size()));
  if (!file) return plainError(FsStatus::NotFound);
  int64_t version = 0;
  std::vector<ChunkRecord> chunks;
  // Version 0 asks for the current version.
  const FsStatus status = store.versionChunks(*account, file->id, 0, version, chunks);
  if (status != FsStatus::OK) return plainError(status);
  Reply reply;
  reply.contentType = "application/octet-stream";
  reply.stream = store.contentStream(chunks);
  return reply;
}

}  // namespace

void registerWholeFileCalls(LegacyEndpoint& legacy, HttpFront& front, ServiceContext& context) {
  FileStore& store = *context.files;
  legacy.add(5000, LegacyAccess::SignedIn,
             [&store](LegacyCall& call) { return upload(store, call); });
  legacy.add(6000, LegacyAccess::SignedIn,
             [&store](LegacyCall& call) { return download(store, call); });
  // Uploads of command 5000 are read piece by piece.
  front.routeStreamed(
      "/clouddrive", [](const RecordedRequest& r) { return r.header("t") == "5000"; },
      [&legacy](const RecordedRequest& r, const BodyReader& body) {
        // Handing the reader on lets upload take its streamed branch.
        return legacy.handle(r, &body);
      });
  front.routeStreamed(
      std::string(kPlainPrefix) + "/", [](const RecordedRequest& r) { return r.method == "PUT"; },
      [&context](const RecordedRequest& r, const BodyReader& body) {
        return plainPut(context, r, body);
      });
  front.routePrefix(std::string(kPlainPrefix) + "/",
                    [&context](const RecordedRequest& r) { return plainGet(context, r); });
}

}  // namespace movari::local
