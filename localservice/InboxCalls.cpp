/*
 * Turns package requests into calls on the inbox store and the file store. Sending walks the
 * chosen folders into one flat list of items and hands it to the store in a single step. The calls
 * on an existing inbox entry look it up under the caller's id, so another account's entry is
 * simply not found. A package holds no file content: saving and downloading go back to the source
 * space by the recorded source ids. The registered handlers keep references to the context and the
 * store, so both must outlive the endpoints.
 */
#include "localservice/InboxCalls.h"

#include "localservice/CastCalls.h"
#include "localservice/FamilyText.h"
#include "localservice/FileStore.h"
#include "localservice/TokenAccount.h"

namespace movari::local {

namespace {

// Every folder and file below `folder`, depth first.
void collect(FileStore& files, int64_t spaceID, const FolderRecord& folder,
             const std::string& parentPath, int64_t level, std::vector<PackageItem>& out,
             int depth = 0) {
  // The folder is recorded before its children, so an empty folder is still part of the package.
  // Its row id is 0 because the store assigns one on insert, and its size is 0 so that a sum over
  // all items counts file bytes only.
  out.push_back({0, parentPath, folder.name, true, 0, folder.id, level});
  // A chosen folder has depth 0. A folder at depth 65 is still recorded, but nothing below it is.
  if (depth > 64) return;  // the store's trees are acyclic; bound the walk anyway
  std::vector<FolderRecord> folders;
  std::vector<FileRecord> children;
  // A folder whose children cannot be listed stays in the package without them, and the walk goes
  // on with the rest.
  if (files.children(spaceID, folder.id, folders, children) != FsStatus::OK) return;
  // A chosen folder "a" has parent path "/" and level 1. Its file x.txt and its subfolder b get
  // "/a/" and level 2, and a file in b gets "/a/b/" and level 3.
  const std::string path = parentPath + folder.name + "/";
  for (const FileRecord& f : children) {
    out.push_back({0, path, f.fullName(), false, f.size, f.id, level + 1});
  }
  for (const FolderRecord& sub : folders) {
    collect(files, spaceID, sub, path, level + 1, out, depth + 1);
  }
}

// An absent or empty field gives an empty list, not nullopt, so callers can treat nullopt as
// malformed text and decide for themselves whether an empty list is acceptable.
std::optional<std::vector<int64_t>> optionalIDs(const OpenAPICall& call, const char* name) {
  const auto text = call.field(name);
  if (!text || text->empty()) return std::vector<int64_t>();
  return parseIDList(*text);
}

// Expects an entry filled by InboxStore::list(); one from InboxStore::entry() has only its ids set
// and would show empty names and zero counts.
nlohmann::json entryJSON(const InboxEntry& e) {
  nlohmann::json receivers = nlohmann::json::array();
  for (const auto& [id, name] : e.receivers) receivers.push_back({{"id", id}, {"name", name}});
  // The keys are the reply format listed in the header, so "bizStatue" must stay as spelled even
  // though the request field is "bizStatus". Package 12 gets the short link "/p/12".
  return {{"id", e.inboxID},
          {"packageId", e.packageID},
          {"senderId", e.senderID},
          {"senderName", e.senderName},
          {"note", e.note},
          {"summary", ""},
          {"itemCount", e.itemCount},
          {"fileCount", e.fileCount},
          {"totalSize", e.totalSize},
          {"shortLink", "/p/" + std::to_string(e.packageID)},
          {"sendTime", e.sendMs},
          {"receivers", receivers},
          {"bizStatue", e.bizStatus},
          {"trusted", true},
          {"received", e.received ? 1 : 0}};
}

// Parses every field before the single check below. An absent feedback counts as 0, while one that
// is no number refuses the request. The caller is used without a test, which relies on the Token
// access given at registration.
OpenAPIResult create(ServiceContext& context, InboxStore& inbox, OpenAPICall& call) {
  const auto space = parseInt64(call.field("spaceId").value_or(std::string()));
  const auto dirs = optionalIDs(call, "dirIds");
  const auto fileIDs = optionalIDs(call, "fileIds");
  const auto receivers = optionalIDs(call, "receiverIds");
  const auto feedback = parseInt64(call.field("feedback").value_or("0"));
  if (!space || !dirs || !fileIDs || !receivers || !feedback) {
    return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
  }
  int64_t packageID = 0;
  // Empty lists, access rights and unknown ids are judged in sendPackage, whose code goes to the
  // client unchanged.
  const int code = sendPackage(context, inbox, call.caller->id, *space, *dirs, *fileIDs, *receivers,
                               call.field("note").value_or(std::string()),
                               static_cast<int32_t>(*feedback), packageID);
  if (code != kCodeOK) return OpenAPIResult::fail(code, "package refused");
  return OpenAPIResult::ok({{"packageId", packageID}});
}

// The counters are read first because both reply forms carry them. They cover status 1 only,
// whatever bizStatus the request asks for.
OpenAPIResult list(InboxStore& inbox, OpenAPICall& call) {
  int64_t count = 0, unread = 0;
  inbox.counters(call.caller->id, count, unread);
  if (call.field("mode").value_or(std::string()) == "1") {
    return OpenAPIResult::ok({{"unread", unread}, {"count", count}});
  }
  // Clients page by sending the lowest id they have: with entries 9, 8, 7 and a page size of 2,
  // inboxId 0 gives 9 and 8, then inboxId 8 gives 7.
  const auto before = parseInt64(call.field("inboxId").value_or("0"));
  const auto pageSize = parseInt64(call.field("pageSize").value_or("20"));
  const auto status = parseInt64(call.field("bizStatus").value_or("1"));
  // A negative page size must not reach the query, since SQLite takes a negative LIMIT as no
  // limit.
  if (!before || !pageSize || !status || *pageSize < 0) {
    return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
  }
  nlohmann::json out = nlohmann::json::array();
  // A page size of 2000 is cut to 500; 0 gives an empty list with the counters.
  for (const InboxEntry& e :
       inbox.list(call.caller->id, *status, *before, std::min<int64_t>(*pageSize, 500))) {
    out.push_back(entryJSON(e));
  }
  return OpenAPIResult::ok({{"inboxs", out}, {"unread", unread}, {"count", count}});
}

OpenAPIResult detail(InboxStore& inbox, OpenAPICall& call) {
  const auto id = parseInt64(call.field("inboxId").value_or(std::string()));
  if (!id) return OpenAPIResult::fail(kCodeMissingParam, "missing inboxId");
  // items() returns an empty list both for an unknown entry and for a folder without children, so
  // the entry is looked up first to report the former as an error.
  if (!inbox.entry(call.caller->id, *id)) {
    return OpenAPIResult::fail(kCodeSourceNotFound, "no such package");
  }
  // Stored parent paths end in a slash and are compared exactly, so "/a" has to become "/a/" to
  // match.
  std::string parent = call.field("parentPath").value_or("/");
  if (parent.empty()) parent = "/";
  if (parent.back() != '/') parent += '/';
  nlohmann::json out = nlohmann::json::array();
  for (const PackageItem& item : inbox.items(call.caller->id, *id, parent)) {
    out.push_back({{"id", item.id},
                   {"sourceType", item.isFolder ? 1 : 0},
                   {"sourceName", item.parentPath + item.name},
                   {"level", item.level},
                   {"size", item.size}});
  }
  return OpenAPIResult::ok({{"fileList", out}});
}

// Without inboxIds the list is empty, nothing changes and the reply is still a success. Ids of
// other accounts' entries match no row in the store and are passed over in the same way.
OpenAPIResult update(InboxStore& inbox, OpenAPICall& call) {
  const auto ids = optionalIDs(call, "inboxIds");
  const auto type = parseInt64(call.field("type").value_or(std::string()));
  if (!ids || !type) return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
  inbox.setStatus(call.caller->id, *ids, *type);
  return OpenAPIResult::ok();
}

// Resolves the destination to a folder id first, then copies the chosen items one by one from the
// sender's space. Items copied before a failure are not undone here.
OpenAPIResult saveAs(ServiceContext& context, InboxStore& inbox, OpenAPICall& call) {
  const auto id = parseInt64(call.field("inboxId").value_or(std::string()));
  const auto dest = call.field("destDir");
  if (!id || !dest || dest->empty()) return OpenAPIResult::fail(kCodeMissingParam, "missing");
  const auto e = inbox.entry(call.caller->id, *id);
  if (!e || !context.files) return OpenAPIResult::fail(kCodeSourceNotFound, "no such package");
  FileStore& files = *context.files;
  const int64_t own = call.caller->id;
  int64_t folderID = 0;
  // A number is tried first, so "123" is a folder id and a folder of that name has to be given as
  // "/123/". Id 0 is the root and is exempt from the lookup.
  if (auto numeric = parseInt64(*dest)) {
    folderID = *numeric;
    if (folderID != 0 && !files.folder(own, folderID)) {
      return OpenAPIResult::fail(kCodeSourceNotFound, "no such folder");
    }
  } else {
    // A path inside the caller's own space; the store checks every name.
    std::string path = *dest;
    // "docs" becomes "/docs/". front() and back() need a non-empty string, which the check at the
    // top ensures.
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (path.back() != '/') path += '/';
    if (files.ensureFolderPath(own, path, folderID) != FsStatus::OK) {
      return OpenAPIResult::fail(kCodeInvalidParam, "bad destDir");
    }
  }
  for (const PackageItem& item : inbox.topItems(own, *id)) {
    int64_t newID = 0;
    const FsStatus st =
        files.copyInto(e->spaceID, item.sourceID, item.isFolder, own, folderID, newID);
    if (st == FsStatus::OutOfQuota) return OpenAPIResult::fail(kCodeSystemError, "out of quota");
    // An item whose source is gone since the package was sent is skipped, so that the others can
    // still be saved.
    if (st != FsStatus::OK && st != FsStatus::NotFound) {
      return OpenAPIResult::fail(kCodeSystemError, "copy failed");
    }
  }
  return OpenAPIResult::ok();
}

// Served outside the OpenAPI endpoint, so it resolves the account from the token itself and
// answers failures through the `e` header: -200 without an account, 1 for everything else.
Reply download(ServiceContext& context, InboxStore& inbox, const RecordedRequest& r) {
  Reply fail;
  fail.setHeader("e", "1");
  const auto caller = tokenAccount(context, r);
  if (!caller) return Reply().setHeader("e", "-200");
  const auto sender = parseInt64(requestField(r, "senderId").value_or(std::string()));
  const auto package = parseInt64(requestField(r, "packageId").value_or(std::string()));
  const auto itemID = parseInt64(requestField(r, "itemId").value_or(std::string()));
  if (!sender || !package || !itemID || !context.files) return fail;
  int64_t spaceID = 0;
  // This lookup is also the access check: it finds the item only if the account sent or received
  // the package. It fills spaceID, which the content read below needs.
  const auto item = inbox.item(caller->id, *sender, *package, *itemID, spaceID);
  if (!item || item->isFolder) return fail;
  const auto content = context.files->readContent(spaceID, item->sourceID, 0);
  if (!content) return fail;
  Reply reply;
  reply.body = *content;
  reply.contentType = "application/octet-stream";
  return reply;
}

}  // namespace

// Checks everything before the first write, so a refused package leaves nothing behind; packageID
// is assigned only in the last step. Both the create call and LocalService::sendPackage come
// through here.
int sendPackage(ServiceContext& context, InboxStore& inbox, int64_t senderID, int64_t spaceID,
                const std::vector<int64_t>& folderIDs, const std::vector<int64_t>& fileIDs,
                const std::vector<int64_t>& receiverIDs, const std::string& note, int32_t feedback,
                int64_t& packageID) {
  if ((folderIDs.empty() && fileIDs.empty()) || receiverIDs.empty()) return kCodeMissingParam;
  if (!context.canAccessSpace(senderID, spaceID)) return kCodeNoPrivilege;
  // One unknown receiver refuses the whole package, so no one gets a partial delivery.
  for (int64_t id : receiverIDs) {
    if (!context.accounts.byID(id)) return kCodeUserNotFound;
  }
  if (!context.files) return kCodeSystemError;
  FileStore& files = *context.files;
  std::vector<PackageItem> items;
  // Chosen files are added before folders. Items are inserted in this order, and topItems()
  // returns them in row order, so files also come first when a package is saved.
  for (int64_t id : fileIDs) {
    const auto f = files.file(spaceID, id);
    if (!f) return kCodeSourceNotFound;
    items.push_back({0, "/", f->fullName(), false, f->size, f->id, 1});
  }
  for (int64_t id : folderIDs) {
    const auto d = files.folder(spaceID, id);
    if (!d) return kCodeSourceNotFound;
    collect(files, spaceID, *d, "/", 1, items);
  }
  packageID = inbox.send(senderID, spaceID, note, feedback, receiverIDs, items);
  return packageID != 0 ? kCodeOK : kCodeSystemError;
}

// The download goes to the front directly because it answers with raw bytes and a legacy header,
// not with an OpenAPIResult.
void registerInboxCalls(OpenAPIEndpoint& api, HttpFront& front, ServiceContext& context,
                        InboxStore& inbox) {
  api.add("/api/outbox/create", OpenAPIAccess::Token,
          [&context, &inbox](OpenAPICall& call) { return create(context, inbox, call); });
  api.add("/api/inbox/list", OpenAPIAccess::Token,
          [&inbox](OpenAPICall& call) { return list(inbox, call); });
  api.add("/api/inbox/detail", OpenAPIAccess::Token,
          [&inbox](OpenAPICall& call) { return detail(inbox, call); });
  api.add("/api/inbox/update", OpenAPIAccess::Token,
          [&inbox](OpenAPICall& call) { return update(inbox, call); });
  api.add("/api/inbox/saveas", OpenAPIAccess::Token,
          [&context, &inbox](OpenAPICall& call) { return saveAs(context, inbox, call); });
  front.route("/api/inbox/download.do",
              [&context, &inbox](const RecordedRequest& r) { return download(context, inbox, r); });
}

}  // namespace movari::local
