/*
 * Translates the chunked transfer requests into FileStore calls and the results back into replies.
 * An upload runs through preAdd or deltaList, which announce the chunks, then sendChunk for the
 * bytes, then commitUpload. Downloads read single chunks with receiveChunk, and chunkInfo lists
 * the chunks of a file. The handlers keep no state of their own: each checks its fields, passes
 * them on and maps the FsStatus, so progress between calls rests with the store.
 */
#include "localservice/ChunkCalls.h"

#include "localservice/FileWire.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// Shared by both announcing calls, so a new file and a changed one get the same reply shape. The
// helper receives the whole list and an index rather than a single chunk.
LegacyResult announcedReply(const Announced& a) {
  nlohmann::json chunks = nlohmann::json::array();
  for (size_t k = 0; k < a.chunks.size(); ++k) chunks.push_back(announcedChunkJSON(a.chunks, k));
  nlohmann::json file = {{"id", a.fileID}, {"updateVersion", a.version}, {"chunks", chunks}};
  return LegacyResult::ok({{"files", nlohmann::json::array({file})}});
}

LegacyResult preAdd(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto name = textOf(file, "fileName");
  const auto size = intOf(file, "size");
  const auto md5 = textOf(file, "md5");
  const auto chunks = chunkList(file);
  // These four are required; extension, dirId and fileAttribute fall back to empty or 0.
  if (!name || !size || !md5 || !chunks) return LegacyResult::fail(kLegacyBadRequest);
  const std::string extension = textOf(file, "extension").value_or(std::string());
  // Counts bytes, not characters, with one for the dot: "plan" and "txt" give 4 + 1 + 3 = 8.
  const size_t nameBytes = name->size() + (extension.empty() ? 0 : 1 + extension.size());
  // A shorter limit than the ordinary one: refused the way such a
  // deployment refuses it.
  const int limit = store.maxNameBytes();
  // A negative limit, or one of 255 and more, skips this test and leaves the name to announceNew.
  if (limit >= 0 && limit < 255 && nameBytes > static_cast<size_t>(limit)) {
    return LegacyResult::fail(kLegacyNotFound);
  }
  NewFileRequest request;
  request.parentID = intOr(file, "dirId", 0);
  request.name = *name;
  request.extension = textOf(file, "extension").value_or(std::string());
  request.size = *size;
  request.md5 = *md5;
  request.attribute = static_cast<uint64_t>(intOr(file, "fileAttribute", 0));
  Announced out;
  const FsStatus status = store.announceNew(call.caller->id, spaceOf(call), request, *chunks, out);
  if (status != FsStatus::OK) return legacyResult(status);
  return announcedReply(out);
}

// Unlike preAdd, this names an existing file and the version the client started from, so id and
// version are required as well.
LegacyResult deltaList(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto id = intOf(file, "id");
  const auto version = intOf(file, "version");
  const auto size = intOf(file, "size");
  const auto md5 = textOf(file, "md5");
  const auto chunks = chunkList(file);
  if (!id || !version || !size || !md5 || !chunks) return LegacyResult::fail(kLegacyBadRequest);
  Announced out;
  const FsStatus status = store.announceChange(call.caller->id, spaceOf(call), *id, *version, *size,
                                               *md5, *chunks, out);
  if (status != FsStatus::OK) return legacyResult(status);
  return announcedReply(out);
}

LegacyResult sendChunk(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto fileID = intOf(file, "id");
  const auto chunk = firstOf(file, "chunks");
  const auto chunkID = intOf(chunk, "id");
  if (!fileID || !chunkID) return LegacyResult::fail(kLegacyBadRequest);
  const RecordedRequest::Part* bytes = nullptr;
  // With several parts of this name the last one counts. The pointer refers into the request, so
  // the bytes are not copied.
  for (const auto& part : call.request.parts) {
    if (part.name == "chunk") bytes = &part;
  }
  if (!bytes) return LegacyResult::fail(kLegacyBadRequest);
  // The size is optional, but when given it must equal the bytes received: 1000 announced and 900
  // received is answered as damaged before the store is asked.
  if (auto size = intOf(chunk, "size");
      size && *size != static_cast<int64_t>(bytes->content.size())) {
    return LegacyResult::fail(kLegacyChunkDamaged);
  }
  const FsStatus status = store.storeChunk(spaceOf(call), *fileID, *chunkID, bytes->content);
  // At this point the store's BadRequest is reported as a damaged chunk, which tells the client to
  // send it again; other statuses keep their usual mapping.
  if (status == FsStatus::BadRequest) return LegacyResult::fail(kLegacyChunkDamaged);
  return legacyResult(status);
}

// Works in two steps: the chunk record gives the blob's name, then the blob store gives its bytes.
// A record whose blob cannot be read is answered as not found.
LegacyResult receiveChunk(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto fileID = intOf(file, "id");
  const auto chunkID = intOf(firstOf(file, "chunks"), "id");
  if (!fileID || !chunkID) return LegacyResult::fail(kLegacyBadRequest);
  ChunkRecord chunk;
  const FsStatus status = store.chunkOf(spaceOf(call), *fileID, *chunkID, chunk);
  if (status != FsStatus::OK) return legacyResult(status);
  auto bytes = store.blobs().read(chunk.blob);
  if (!bytes) return LegacyResult::fail(kLegacyNotFound);
  LegacyResult r;
  r.raw = std::move(*bytes);
  return r;
}

// Checks the caller's access to the space before looking for the file, so a caller without rights
// gets the same refusal whether or not the file exists.
OpenAPIResult chunkInfo(FileStore& store, OpenAPICall& call) {
  auto unavailable = [](int code) {
    OpenAPIResult r = OpenAPIResult::fail(code, "unavailable");
    return r;
  };
  const auto fileID = call.field("fileId");
  const auto id = fileID ? parseInt64(*fileID) : std::nullopt;
  // A missing fileId and one that is not a number get the same code, whereas a malformed spaceid
  // has its own.
  if (!id) return unavailable(kCodeMissingParam);
  int64_t space = call.caller->id;
  if (auto s = call.field("spaceid")) {
    auto v = parseInt64(*s);
    if (!v) return unavailable(kCodeInvalidParam);
    // A spaceid of 0 means the same as none: the space numbered like the caller's id.
    if (*v != 0) space = *v;
  }
  if (!store.canAccess(call.caller->id, space)) return unavailable(kCodeNoPrivilege);
  int64_t version = 0;
  std::vector<ChunkRecord> chunks;
  if (store.versionChunks(space, *id, 0, version, chunks) != FsStatus::OK) {
    // Any failure to list the chunks becomes a successful reply carrying suc false, not an error
    // code.
    OpenAPIResult r = OpenAPIResult::ok({{"suc", false}});
    return r;
  }
  // A second lookup, separate from the chunk list, so it may find nothing; size and md5 then
  // become 0 and empty.
  auto file = store.file(space, *id);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : chunks) {
    list.push_back({{"id", c.id}, {"md5", c.md5}, {"checkSum", c.checksum}, {"size", c.size}});
  }
  return OpenAPIResult::ok({{"suc", true},
                            {"id", *id},
                            {"version", version},
                            {"size", file ? file->size : 0},
                            {"md5", file ? file->md5 : std::string()},
                            {"chunks", list}});
}

}  // namespace

// Not registered below, because its command number is shared and dispatched elsewhere.
LegacyResult commitUpload(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto id = intOf(file, "id");
  const auto version = intOf(file, "updateVersion");
  const auto size = intOf(file, "size");
  if (!id || !version || !size) return LegacyResult::fail(kLegacyBadRequest);
  return legacyResult(store.commit(spaceOf(call), *id, *version, *size));
}

void registerChunkCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context) {
  // The handlers keep a reference to this store, so context.files must be set now and outlive both
  // endpoints.
  FileStore& store = *context.files;
  auto add = [&](int64_t command, LegacyResult (*fn)(FileStore&, LegacyCall&)) {
    // fn is captured by value because the handler outlives this function; store refers to the
    // object itself, not to a local.
    legacy.add(command, LegacyAccess::SignedIn,
               [&store, fn](LegacyCall& call) { return fn(store, call); });
  };
  add(100, preAdd);
  add(500, deltaList);
  add(300, sendChunk);
  add(1200, receiveChunk);
  api.add("/api/file/info", OpenAPIAccess::Token,
          [&store](OpenAPICall& call) { return chunkInfo(store, call); });
}

}  // namespace movari::local
