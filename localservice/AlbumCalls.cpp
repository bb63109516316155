/*
 * Serves the album's JSON calls and two raw byte routes on top of the album records and the file
 * store. An upload goes through storePhoto, which writes the bytes as a file in the owner's album
 * folder first and adds the album record second, since the record needs the file's identifier and
 * version. Listings read records only, while the byte routes fetch the file content. JSON handlers
 * get their caller from the endpoint; the byte routes resolve it from the request themselves and
 * report failures in a header. The file store is a pointer that may be null, so it is tested
 * before each use.
 */
#include "localservice/AlbumCalls.h"

#include "localservice/ContentWriter.h"
#include "localservice/FamilyText.h"
#include "localservice/FileStore.h"
#include "localservice/TokenAccount.h"

namespace movari::local {

namespace {

constexpr const char* kAlbumFolder = "/Album/";

// The comparison ignores case, so "MOV" gives 2. An unknown or empty extension counts as a photo.
int32_t fileTypeOf(const std::string& extension) {
  const std::string ext = toLower(extension);
  for (const char* video : {"mov", "mp4", "m4v", "avi", "3gp", "mkv"}) {
    if (ext == video) return 2;
  }
  return 1;
}

nlohmann::json photoJSON(const PhotoRecord& p) {
  return {{"photoID", p.id},
          {"spaceId", p.spaceID},
          {"fileId", p.fileID},
          {"version", p.version},
          {"name", p.name},
          {"size", p.size},
          {"originalTime", p.captureMs},
          {"fileType", p.fileType},
          {"fullName", std::string(kAlbumFolder) + p.name},
          {"status", p.status},
          {"modifyTime", p.modifiedMs}};
}

// Keeps two cases apart: an absent or empty field gives the fallback, while text that is not a
// number gives nothing, which the callers answer as an error.
std::optional<int64_t> number(const OpenAPICall& call, const char* name, int64_t fallback) {
  const auto text = call.field(name);
  if (!text || text->empty()) return fallback;
  return parseInt64(*text);
}

OpenAPIResult listPhotos(AlbumStore& album, OpenAPICall& call) {
  const int64_t owner = call.caller->id;
  const auto fileType = number(call, "fileType", 0);
  // The mere presence of this field selects the change listing; an empty value still does so and
  // counts as 0.
  if (call.field("lowerBoundTS")) {
    const auto lower = number(call, "lowerBoundTS", 0);
    const auto upper = number(call, "upperBoundTS", 0);
    const auto cursor = number(call, "cursorItemID", 0);
    const auto pageSize = number(call, "pageSize", 100);
    if (!lower || !upper || !cursor || !pageSize || !fileType || *pageSize <= 0) {
      return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
    }
    bool hasMore = false;
    // To fetch the next page a client has to send the last object's modifyTime as `lowerBoundTS`
    // together with the returned cursor. The cursor only separates records that share that exact
    // time; with the old lower bound, later records would come back again.
    const auto page = album.changes(owner, *lower, *upper, *cursor, static_cast<int32_t>(*fileType),
                                    std::min<int64_t>(*pageSize, 1000), hasMore);
    nlohmann::json objects = nlohmann::json::array();
    for (const PhotoRecord& p : page) objects.push_back(photoJSON(p));
    return OpenAPIResult::ok({{"objects", objects},
                              {"hasMore", hasMore},
                              {"cursorItemID", page.empty() ? *cursor : page.back().id},
                              {"spaceLastModifyTime", album.lastModified(owner)}});
  }
  const auto from = number(call, "fromTime", 0);
  const auto length = number(call, "length", 100);
  if (!from || !length || !fileType || *length < 0) {
    return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
  }
  nlohmann::json objects = nlohmann::json::array();
  // The request counts in seconds and the records in milliseconds, so 1700 becomes 1700000. A
  // length of 0 means the default of 100, and larger values are cut to 1000.
  for (const PhotoRecord& p : album.list(owner, *from * 1000, static_cast<int32_t>(*fileType),
                                         *length == 0 ? 100 : std::min<int64_t>(*length, 1000))) {
    objects.push_back(photoJSON(p));
  }
  return OpenAPIResult::ok({{"objects", objects}});
}

OpenAPIResult upload(ServiceContext& context, AlbumStore& album, OpenAPICall& call) {
  // If several parts are named "file", the last one is used. The pointer refers into the request,
  // which outlives this call.
  const RecordedRequest::Part* file = nullptr;
  for (const auto& part : call.request.parts) {
    if (part.name == "file") file = &part;
  }
  const auto capture = number(call, "captureTime", 0);
  const auto size = number(call, "fileSize", -1);
  if (!file || !capture || !size) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing file or field", 400);
  }
  // The default of -1 skips this check, so a client may leave `fileSize` out; a size of 0 or more
  // must equal the number of bytes received.
  if (*size >= 0 && *size != static_cast<int64_t>(file->content.size())) {
    return OpenAPIResult::fail(kCodeInvalidParam, "fileSize does not match", 400);
  }
  PhotoRecord photo;
  const int code = storePhoto(context, album, call.caller->id, percentDecode(file->fileName),
                              file->content, *capture, call.field("ukey").value_or(""), photo);
  if (code != kCodeOK) return OpenAPIResult::fail(code, "upload refused", 400);
  // The extra braces make "files" an array with one object, for example {"files": [{"id": 7}]}.
  return OpenAPIResult::ok({{"files", {{{"id", photo.id}}}}});
}

Reply failure(int64_t e) {
  Reply r;
  r.setHeader("e", std::to_string(e));
  return r;
}

Reply bytesReply(std::string bytes) {
  Reply r;
  r.body = std::move(bytes);
  r.contentType = "application/octet-stream";
  return r;
}

Reply streamPhoto(ServiceContext& context, AlbumStore& album, const RecordedRequest& r) {
  const auto caller = tokenAccount(context, r);
  if (!caller) return failure(-200);
  const auto id = parseInt64(requestField(r, "id").value_or(std::string()));
  if (!id || !context.files) return failure(1);
  // The lookup goes through the album and not straight to the file store, so the file must belong
  // to a live asset of the caller; one marked as deleted is answered as a failure.
  const auto photo = album.byFile(caller->id, *id);
  if (!photo) return failure(1);
  const auto content = context.files->readContent(photo->spaceID, photo->fileID, 0);
  return content ? bytesReply(*content) : failure(1);
}

Reply thumbnail(ServiceContext& context, const RecordedRequest& r) {
  const auto caller = tokenAccount(context, r);
  if (!caller) return failure(-200);
  const auto space = parseInt64(requestField(r, "spaceId").value_or(std::string()));
  const auto file = parseInt64(requestField(r, "fileId").value_or(std::string()));
  // The space number comes from the client, so access to it must be checked before any content is
  // read.
  if (!space || !file || !context.files || !context.canAccessSpace(caller->id, *space)) {
    return failure(1);
  }
  const auto content = context.files->readContent(*space, *file, 0);
  return content ? bytesReply(*content) : failure(1);
}

}  // namespace

int storePhoto(ServiceContext& context, AlbumStore& album, int64_t accountID,
               const std::string& name, const std::string& bytes, int64_t captureMs,
               const std::string& ukey, PhotoRecord& photo) {
  // Comes before the other checks, so repeating a finished upload returns the existing asset
  // without writing a second file. Only live assets match: after a deletion the same key stores a
  // new one. An empty key turns this off.
  if (!ukey.empty()) {
    if (auto existing = album.byKey(accountID, ukey)) {
      photo = *existing;
      return kCodeOK;
    }
  }
  if (!context.files || !FileStore::validName(name)) return kCodeInvalidParam;
  FileStore& files = *context.files;
  int64_t folderID = 0;
  if (files.ensureFolderPath(accountID, kAlbumFolder, folderID) != FsStatus::OK) {
    return kCodeSystemError;
  }
  const size_t dot = name.rfind('.');
  // A dot counts only with text on both sides: "a.b.mp4" splits into "a.b" and "mp4", while ".jpg"
  // and "a." stay whole with no extension.
  const bool hasExt = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  const std::string base = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot + 1) : std::string();
  FileStore::Upload up;
  // The account's identifier doubles as the number of its personal space. The size is announced
  // before the bytes are written.
  FsStatus st = files.beginUpload(accountID, folderID, base, ext, 0,
                                  static_cast<int64_t>(bytes.size()), true, up);
  if (st == FsStatus::OK) {
    ContentWriter writer(files, up);
    writer.add(bytes.data(), bytes.size());
    // Replaces the status of beginUpload, so the two checks below cover both opening and writing.
    st = writer.finish();
  }
  if (st == FsStatus::OutOfQuota) return kCodeNoPrivilege;
  if (st != FsStatus::OK) return kCodeSystemError;
  // Clears whatever the caller passed in. On the failures above, `photo` is left untouched.
  photo = PhotoRecord{};
  photo.spaceID = accountID;
  photo.fileID = up.fileID;
  photo.version = up.version;
  photo.name = name;
  photo.size = static_cast<int64_t>(bytes.size());
  photo.captureMs = captureMs;
  photo.fileType = fileTypeOf(ext);
  photo.ukey = ukey;
  photo.id = album.add(photo);
  return photo.id != 0 ? kCodeOK : kCodeSystemError;
}

// The handlers keep references to `context` and `album`, so both must outlive the endpoint and the
// front. The JSON handlers dereference the caller without a test and therefore depend on being
// registered with token access.
void registerAlbumCalls(OpenAPIEndpoint& api, HttpFront& front, ServiceContext& context,
                        AlbumStore& album) {
  api.add("/api/album/listPhotos", OpenAPIAccess::Token,
          [&album](OpenAPICall& call) { return listPhotos(album, call); });
  api.add("/api/album/listKey", OpenAPIAccess::Token, [&album](OpenAPICall& call) {
    return OpenAPIResult::ok({{"value", album.keys(call.caller->id)}});
  });
  api.add("/api/photo/upload", OpenAPIAccess::Token,
          [&context, &album](OpenAPICall& call) { return upload(context, album, call); });
  front.route("/stream/photo.do", [&context, &album](const RecordedRequest& r) {
    return streamPhoto(context, album, r);
  });
  front.route("/downloadImage.do",
              [&context](const RecordedRequest& r) { return thumbnail(context, r); });
}

}  // namespace movari::local
