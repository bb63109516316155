/*
 * Turns folder and file requests into FileStore calls and the records that come back into JSON. A
 * legacy handler picks its fields out of the request object, lets the store do the work in the
 * addressed space and translates a failing FsStatus with legacyResult. The OpenAPI listing reads
 * its space from a field of its own and therefore checks access itself. The handlers keep no state
 * between calls; they share the FileStore behind context.files, which must be set before
 * registration and must outlive the endpoints' use of them.
 */
#include "localservice/FileCalls.h"

#include <algorithm>

#include "localservice/ChunkCalls.h"
#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// Both lists start as explicit arrays, so an empty folder answers [] and not null.
nlohmann::json listJSON(const std::vector<FolderRecord>& folders,
                        const std::vector<FileRecord>& files) {
  nlohmann::json dirs = nlohmann::json::array();
  for (const auto& f : folders) dirs.push_back(folderJSON(f));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) list.push_back(fileJSON(f));
  return {{"dirs", dirs}, {"files", list}};
}

LegacyResult wholeSpace(FileStore& store, LegacyCall& call) {
  const nlohmann::json c = requestObject(call);
  int64_t space = spaceOf(call);
  const int64_t named = intOr(c, "id", 0);
  // An "id" that differs from the addressed space is followed only when the request has no target.
  // With caller 7, no target and "id" 9, the listing switches to space 9 if canAccess(7, 9) holds;
  // with a target set, two different spaces in one request are refused.
  if (named != 0 && named != space) {
    if (call.targetID != 0 || !store.canAccess(call.caller->id, named)) {
      return LegacyResult::fail(kLegacyBadRequest);
    }
    space = named;
  }
  // The change version is read before the listing: the listing is at
  // least that new, so a client that stores it never claims more than it
  // was shown.
  const int64_t version = store.changes().changeVersion(space);
  nlohmann::json out = listJSON(store.allFolders(space), store.allFiles(space));
  out["error"] = false;
  out["ts"] = version;
  return LegacyResult::ok(out);
}

LegacyResult allFolders(FileStore& store, LegacyCall& call) {
  nlohmann::json metas = nlohmann::json::array();
  nlohmann::json names = nlohmann::json::object();
  // Goes over the spaces from spacesOf, so a target in the request has no effect here. Only team
  // spaces get an entry in "groupNames", keyed by the id as text because JSON object keys are
  // strings.
  for (const SpaceRecord& s : store.spacesOf(call.caller->id)) {
    nlohmann::json dirs = nlohmann::json::array();
    for (const auto& f : store.allFolders(s.id)) dirs.push_back(folderJSON(f));
    metas.push_back({{"userId", s.id}, {"dirs", dirs}});
    if (s.kind == SpaceKind::Team) names[std::to_string(s.id)] = s.name;
  }
  return LegacyResult::ok({{"Metas", metas}, {"groupNames", names}});
}

LegacyResult folderChildren(FileStore& store, LegacyCall& call) {
  const auto dir = firstOf(requestObject(call), "dirs");
  const auto id = intOf(dir, "id");
  // Tests whether the id is present, not its value: 0 passes and lists the root.
  if (!id) return LegacyResult::fail(kLegacyBadRequest);
  std::vector<FolderRecord> folders;
  std::vector<FileRecord> files;
  const FsStatus status = store.children(spaceOf(call), *id, folders, files);
  if (status != FsStatus::OK) return legacyResult(status);
  return LegacyResult::ok(listJSON(folders, files));
}

LegacyResult folderOperation(FileStore& store, LegacyCall& call) {
  const auto dir = firstOf(requestObject(call), "dirs");
  const auto operation = intOf(dir, "operation");
  if (!operation) return LegacyResult::fail(kLegacyBadRequest);
  const int64_t space = spaceOf(call);
  switch (*operation) {
    case 1: {
      const auto name = textOf(dir, "name");
      if (!name) return LegacyResult::fail(kLegacyBadRequest);
      int64_t id = 0;
      const FsStatus status = store.createFolder(space, intOr(dir, "pid", 0), *name, id);
      // createFolder answers an existing folder with OK, so NameTaken here means that a file holds
      // the name. With folderNameTakenAs500 on, the client gets the not-found code instead of the
      // one legacyResult would give.
      if (status == FsStatus::NameTaken && store.folderNameTakenAs500()) {
        return LegacyResult::fail(kLegacyNotFound);
      }
      if (status != FsStatus::OK) return legacyResult(status);
      // createFolder returns only the id; the record is read back so that the answer carries the
      // stored fields.
      auto created = store.folder(space, id);
      if (!created) return LegacyResult::fail(kLegacyNotFound);
      return LegacyResult::ok({{"dirs", nlohmann::json::array({folderJSON(*created)})}});
    }
    case 2: {
      const auto id = intOf(dir, "id");
      if (!id) return LegacyResult::fail(kLegacyBadRequest);
      // Without "pid" the folder moves to the root.
      return legacyResult(store.moveFolder(space, *id, intOr(dir, "pid", 0)));
    }
    case 3: {
      const auto id = intOf(dir, "id");
      const auto name = textOf(dir, "name");
      if (!id || !name) return LegacyResult::fail(kLegacyBadRequest);
      return legacyResult(store.renameFolder(space, *id, *name));
    }
    case 4: {
      // "ts" is the last change version the client applied: a folder that
      // changed after it is refused, so nothing the client never saw goes
      // with it. A request without the header deletes unconditionally.
      const auto id = intOf(dir, "id");
      if (!id) return LegacyResult::fail(kLegacyBadRequest);
      if (!call.request.hasHeader("ts")) return legacyResult(store.deleteFolder(space, *id));
      const auto seen = parseInt64(call.request.header("ts"));
      // A header that is not a number is refused. Treating it like an absent one would turn a
      // guarded deletion into an unconditional one.
      if (!seen) return LegacyResult::fail(kLegacyBadRequest);
      return legacyResult(store.deleteFolderSeen(space, *id, *seen));
    }
    case 5: {
      const auto path = textOf(dir, "name");
      if (!path) return LegacyResult::fail(kLegacyBadRequest);
      // A path that leads nowhere is still a successful call; the client has to look at "suc".
      nlohmann::json element = {{"suc", false}};
      if (auto found = store.folderByPath(space, *path)) {
        element = {
            {"suc", true}, {"id", found->id}, {"pid", found->parentID}, {"name", found->name}};
      }
      return LegacyResult::ok({{"dirs", nlohmann::json::array({element})}});
    }
    default:
      return LegacyResult::fail(kLegacyBadRequest);
  }
}

LegacyResult fileOperation(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  // contains() is false for a value that is no object, so without this check such a request would
  // pass the next line and be handled as an upload commit.
  if (!file.is_object()) return LegacyResult::fail(kLegacyBadRequest);
  if (!file.contains("operation") && !file.contains("direct")) return commitUpload(store, call);
  const auto operation = intOf(file, "operation");
  const auto id = intOf(file, "id");
  if (!operation || !id) return LegacyResult::fail(kLegacyBadRequest);
  const int64_t space = spaceOf(call);
  switch (*operation) {
    case 1:
      return legacyResult(store.moveFile(space, *id, intOr(file, "dirId", 0)));
    case 2: {
      const auto name = textOf(file, "fileName");
      if (!name) return LegacyResult::fail(kLegacyBadRequest);
      // A missing "extension" is stored as an empty one, so a client that renames only the name
      // part must send the extension along to keep it.
      return legacyResult(
          store.renameFile(space, *id, *name, textOf(file, "extension").value_or(std::string())));
    }
    case 4:
      // Without "version" the 0 switches off the stale version check in deleteFile.
      return legacyResult(store.deleteFile(space, *id, intOr(file, "version", 0)));
    default:
      return LegacyResult::fail(kLegacyBadRequest);
  }
}

LegacyResult discardVersion(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto id = intOf(file, "id");
  const auto version = intOf(file, "updateVersion");
  if (!id || !version) return LegacyResult::fail(kLegacyBadRequest);
  return legacyResult(store.discard(spaceOf(call), *id, *version));
}

// Finds one file by path (operation 4) or by id (operation 1). A miss is no error: it answers a
// single element with "suc" false, while a missing field or another operation is a bad request.
LegacyResult fileLookup(FileStore& store, LegacyCall& call) {
  const auto file = firstOf(requestObject(call), "files");
  const auto operation = intOf(file, "operation");
  if (!operation) return LegacyResult::fail(kLegacyBadRequest);
  const int64_t space = spaceOf(call);
  std::optional<FileRecord> found;
  if (*operation == 4) {
    const auto path = textOf(file, "fileName");
    if (!path) return LegacyResult::fail(kLegacyBadRequest);
    found = store.fileByPath(space, *path);
  } else if (*operation == 1) {
    const auto id = intOf(file, "id");
    if (!id) return LegacyResult::fail(kLegacyBadRequest);
    found = store.file(space, *id);
  } else {
    return LegacyResult::fail(kLegacyBadRequest);
  }
  nlohmann::json element = {{"suc", false}};
  if (found) {
    element = fileJSON(*found);
    element["suc"] = true;
  }
  return LegacyResult::ok({{"files", nlohmann::json::array({element})}});
}

LegacyResult thumbnail(FileStore& store, LegacyCall& call) {
  std::optional<int64_t> id;
  if (auto f = call.request.form.find("fileId"); f != call.request.form.end()) {
    id = parseInt64(f->second);
  }
  // The form field comes first; the request object is used when the field is absent or not a
  // number.
  if (!id) id = intOf(firstOf(requestObject(call), "files"), "id");
  if (!id) return LegacyResult::fail(kLegacyBadRequest);
  auto file = store.file(spaceOf(call), *id);
  if (!file) return LegacyResult::fail(kLegacyNotFound);
  const std::string ext = toLower(file->extension);
  const bool image = ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "bmp";
  // Decided from the record before any content is read, so a large file is never loaded. Exactly
  // 4194304 bytes still passes. The type is judged by the extension alone.
  if (!image || file->size > 4 * 1024 * 1024) return LegacyResult::fail(kLegacyNotFound);
  // The service has no image scaler: the picture itself stands in for its
  // thumbnail.
  auto bytes = store.readContent(spaceOf(call), *id, 0);
  if (!bytes) return LegacyResult::fail(kLegacyNotFound);
  LegacyResult r;
  r.raw = std::move(*bytes);
  return r;
}

LegacyResult search(FileStore& store, LegacyCall& call) {
  const auto dir = firstOf(requestObject(call), "dirs");
  const auto name = call.request.form.find("name");
  // The field must be there but may be empty; an empty text matches every name below the folder.
  if (name == call.request.form.end()) return LegacyResult::fail(kLegacyBadRequest);
  std::vector<FolderRecord> folders;
  std::vector<FileRecord> files;
  const FsStatus status =
      store.search(spaceOf(call), intOr(dir, "id", 0), name->second, folders, files);
  if (status != FsStatus::OK) return legacyResult(status);
  return LegacyResult::ok(listJSON(folders, files));
}

OpenAPIResult folderList(FileStore& store, OpenAPICall& call) {
  int64_t space = call.caller->id;
  if (auto s = call.field("spaceID")) {
    auto v = parseInt64(*s);
    if (!v) return OpenAPIResult::fail(kCodeInvalidParam, "bad spaceID");
    space = *v;
  }
  // The space may come straight from a request field, so nothing before this line has tied it to
  // the caller.
  if (!store.canAccess(call.caller->id, space)) {
    return OpenAPIResult::fail(kCodeNoPrivilege, "no access to the space");
  }
  int64_t folderID = 0;
  // folderByPath has no record for the root, so an empty path or "/" falls through to "dirId", and
  // without that to folder 0. A real path wins over "dirId": "/a" with "dirId" 12 lists "/a", "/"
  // with "dirId" 12 lists folder 12.
  if (auto path = call.field("path"); path && !path->empty() && *path != "/") {
    auto f = store.folderByPath(space, *path);
    if (!f) return OpenAPIResult::fail(kCodeSourceNotFound, "no such folder");
    folderID = f->id;
  } else if (auto d = call.field("dirId")) {
    auto v = parseInt64(*d);
    if (!v) return OpenAPIResult::fail(kCodeInvalidParam, "bad dirId");
    folderID = *v;
  }
  std::vector<FolderRecord> folders;
  std::vector<FileRecord> files;
  const FsStatus status = store.children(space, folderID, folders, files);
  if (status != FsStatus::OK) return openAPIResult(status);
  return OpenAPIResult::ok(listJSON(folders, files));
}

}  // namespace

void registerFileCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context) {
  FileStore& store = *context.files;
  auto add = [&](int64_t command, LegacyResult (*fn)(FileStore&, LegacyCall&)) {
    // The handlers use call.caller without a check and rely on SignedIn for that; a handler open
    // to anyone must not be added through this helper. The function pointer is captured by value
    // because it is a parameter that ends with the helper's call.
    legacy.add(command, LegacyAccess::SignedIn,
               [&store, fn](LegacyCall& call) { return fn(store, call); });
  };
  add(1, wholeSpace);
  add(3, allFolders);
  add(50, folderChildren);
  add(10, folderOperation);
  add(700, fileOperation);
  add(710, discardVersion);
  add(1000, fileLookup);
  add(9400, thumbnail);
  add(9600, search);
  api.add("/api/folder/list", OpenAPIAccess::Token,
          [&store](OpenAPICall& call) { return folderList(store, call); });
}

}  // namespace movari::local
