/*
 * Answers the calls that make, list, close, describe and copy shares, and stores posts.
 * registerSharingCalls() makes one Sharing object that the handlers keep alive together, and they
 * reach the ShareStore through its store(). Handlers that make a share first look up every item in
 * the FileStore with describe(), then store the share and read it back. The legacy share calls act
 * for the owner; info() and copy() start from a share's token and may serve another account.
 */
#include "localservice/SharingCalls.h"

#include <memory>
#include <mutex>

#include "localservice/Crypto.h"
#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/ShareStore.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// call_once makes concurrent first callers wait until the schema call has returned, so go through
// store() and not shares.
struct Sharing {
  Sharing(ServiceContext& c, Database& db) : context(c), shares(db, c.clock) {}
  ShareStore& store() {
    std::call_once(schema, [this] { shares.createSchema(); });
    return shares;
  }
  ServiceContext& context;
  ShareStore shares;
  std::once_flag schema;
};

// Uses the Host header, so the link points to the address the client itself used. Without one it
// falls back to the loopback address, with no port.
std::string linkOf(const RecordedRequest& r, const std::string& token) {
  const std::string host = r.header("host").empty() ? "127.0.0.1" : r.header("host");
  return r.scheme + "://" + host + "/s/" + token;
}

// Counts bytes and takes 6 to 12 of them: "abc12" is too short, "abc123" passes, "abc-123" fails
// on the dash. The unsigned char matters, as isalnum() is undefined for most negative values.
bool validPassword(const std::string& p) {
  if (p.size() < 6 || p.size() > 12) return false;
  for (unsigned char c : p) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

// Shows only the first item, and ID 0 when there is none. It carries the access code as stored, so
// use it only for answers to the owner, as list() and create() do.
nlohmann::json shareJSON(const ShareRecord& s, const RecordedRequest& r) {
  const ShareItem first = s.items.empty() ? ShareItem{} : s.items.front();
  return {{"id", s.id},
          {"sourceId", first.resourceID},
          {"name", s.name},
          {"siteUrl", linkOf(r, s.token)},
          {"isFolder", first.isFolder ? 1 : 0},
          {"gmtCreate", std::to_string(s.createdMs)},
          {"gmtModified", std::to_string(s.modifiedMs)},
          {"downloadCount", s.downloadCount},
          {"sharePassword", s.password}};
}

// The name and size of a shared item; nothing when the space lost it.
std::optional<std::pair<std::string, int64_t>> describe(FileStore& files, int64_t space,
                                                        const ShareItem& item) {
  // A folder counts as size 0, whatever it holds, so totals built from this cover only files
  // shared directly.
  if (item.isFolder) {
    auto f = files.folder(space, item.resourceID);
    if (!f) return std::nullopt;
    return std::make_pair(f->name, int64_t{0});
  }
  auto f = files.file(space, item.resourceID);
  if (!f) return std::nullopt;
  return std::make_pair(f->fullName(), f->size);
}

LegacyResult list(Sharing& s, LegacyCall& call) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& share : s.store().list(spaceOf(call), call.caller->id)) {
    out.push_back(shareJSON(share, call.request));
  }
  return LegacyResult::ok({{"share", out}});
}

LegacyResult create(Sharing& s, LegacyCall& call) {
  const auto element = firstOf(requestObject(call), "share");
  const auto source = intOf(element, "sourceId");
  if (!source) return LegacyResult::fail(kLegacyBadRequest);
  const bool isFolder = intOr(element, "isFolder", 0) != 0 || flagOf(element, "isFolder");
  const std::string password = textOf(element, "password").value_or(std::string());
  // Empty means no access code, and has to be let through before validPassword(), which refuses
  // it.
  if (!password.empty() && !validPassword(password)) return LegacyResult::fail(kLegacyBadRequest);
  const int64_t space = spaceOf(call);
  const ShareItem item{*source, isFolder};
  const auto described = describe(*s.context.files, space, item);
  if (!described) return LegacyResult::fail(kLegacyNotFound);
  const int64_t id = s.store().create(space, call.caller->id, described->first, {item}, password);
  // The store makes the token and the times itself, so they have to be read back. A failed create
  // gives 0 and skips the lookup.
  auto share = id ? s.store().byID(id) : std::nullopt;
  if (!share) return LegacyResult::fail(kLegacyBadRequest);
  return LegacyResult::ok({{"share", nlohmann::json::array({shareJSON(*share, call.request)})}});
}

// Unknown, already closed and owned by someone else all get the same not-found answer.
LegacyResult close(Sharing& s, LegacyCall& call) {
  const auto id = intOf(firstOf(requestObject(call), "share"), "id");
  if (!id) return LegacyResult::fail(kLegacyBadRequest);
  return s.store().close(*id, call.caller->id) ? LegacyResult::ok()
                                               : LegacyResult::fail(kLegacyNotFound);
}

LegacyResult post(Sharing& s, LegacyCall& call) {
  const auto& form = call.request.form;
  auto field = [&](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::optional<std::string>() : it->second;
  };
  const auto content = field("content");
  const auto url = field("url");
  const auto scope = field("scope");
  if (!content || !url || !scope || (*scope != "public" && *scope != "private")) {
    return LegacyResult::fail(kLegacyBadRequest);
  }
  return s.store().addPost(call.caller->id, *content, *url, *scope)
             ? LegacyResult::ok()
             : LegacyResult::fail(kLegacyBadRequest);
}

// Command 2000 answers in the OpenAPI style: {"error": code, ...}.
LegacyResult linkForChosen(Sharing& s, LegacyCall& call) {
  auto failed = [](int code) { return LegacyResult::ok({{"error", code}}); };
  const auto& form = call.request.form;
  const auto appKey = form.find("appKey");
  if (appKey == form.end() || appKey->second.empty()) return failed(kCodeMissingParam);
  const auto checkCode = form.find("shouldGenerateCheckCode");
  const bool wantCode = checkCode != form.end() && checkCode->second == "1";
  const nlohmann::json c = requestObject(call);
  if (!c.is_object()) return failed(kCodeInvalidParam);
  // An account's ID is also the ID of its personal space, so this shares from there, not from
  // spaceOf(call) as create() does.
  const int64_t space = call.caller->id;
  std::vector<ShareItem> items;
  std::string name;
  // Folders come first, so a folder's name wins: dirs [5] and files [8, 9] give the items 5, 8, 9
  // and the name of 5. One bad entry fails the whole call before anything is stored.
  for (const auto& [key, isFolder] : {std::pair{"dirs", true}, std::pair{"files", false}}) {
    if (!c.contains(key)) continue;
    if (!c[key].is_array()) return failed(kCodeInvalidParam);
    for (const auto& e : c[key]) {
      const auto id = intOf(e, "id");
      if (!id) return failed(kCodeInvalidParam);
      const ShareItem item{*id, isFolder};
      const auto described = describe(*s.context.files, space, item);
      if (!described) return failed(kCodeSourceNotFound);
      if (name.empty()) name = described->first;
      items.push_back(item);
    }
  }
  if (items.empty()) return failed(kCodeMissingParam);
  const std::string code = wantCode ? crypto::randomHex(3) : std::string();
  const int64_t id = s.store().create(space, call.caller->id, name, items, code);
  auto share = id ? s.store().byID(id) : std::nullopt;
  if (!share) return failed(kCodeSystemError);
  return LegacyResult::ok(
      {{"error", 0}, {"shareUrl", linkOf(call.request, share->token)}, {"takeKey", code}});
}

OpenAPIResult info(Sharing& s, OpenAPICall& call) {
  const auto token = call.field("info");
  if (!token) return OpenAPIResult::fail(kCodeMissingParam, "missing info");
  auto share = s.store().byToken(*token);
  if (!share) return OpenAPIResult::fail(kCodeSourceNotFound, "no such share");
  // Items the space has lost are skipped, not an error: files of 300 and 200 bytes plus a folder
  // give 500.
  int64_t total = 0;
  for (const auto& item : share->items) {
    if (auto d = describe(*s.context.files, share->spaceID, item)) total += d->second;
  }
  const auto owner = s.context.accounts.byID(share->ownerID);
  // 3 for several items of either kind, 1 for one folder, 2 for one file; an empty list also gives
  // 2.
  const int fileType =
      share->items.size() > 1 ? 3 : (!share->items.empty() && share->items[0].isFolder ? 1 : 2);
  return OpenAPIResult::ok({{"name", share->name},
                            {"userName", owner ? owner->displayName : std::string()},
                            {"url", linkOf(call.request, share->token)},
                            {"fileType", fileType},
                            {"totalSize", total},
                            {"shareType", share->password.empty() ? 1 : 2},
                            {"downloadCount", share->downloadCount},
                            {"createTime", share->createdMs},
                            {"hasPassword", !share->password.empty()}});
}

OpenAPIResult copy(Sharing& s, OpenAPICall& call) {
  const auto token = call.field("info");
  if (!token) return OpenAPIResult::fail(kCodeMissingParam, "missing info");
  auto share = s.store().byToken(*token);
  if (!share) return OpenAPIResult::fail(kCodeSourceNotFound, "no such share");
  // A missing password field counts as empty and so never matches a set code. The comparison takes
  // constant time so that its duration does not tell how much of a guess was right.
  if (!share->password.empty() &&
      !crypto::constantTimeEquals(call.field("password").value_or(std::string()),
                                  share->password)) {
    return OpenAPIResult::fail(kCodeNoPrivilege, "wrong access code");
  }
  FileStore& files = *s.context.files;
  // Copies go to the caller's personal space. The first failure ends the call with that status,
  // and then the download is not counted; a full copy counts once, however many items it has.
  for (const auto& item : share->items) {
    int64_t newID = 0;
    const FsStatus status =
        files.copyInto(share->spaceID, item.resourceID, item.isFolder, call.caller->id, 0, newID);
    if (status != FsStatus::OK) return openAPIResult(status);
  }
  s.store().countDownload(share->id);
  return OpenAPIResult::ok();
}

}  // namespace

// context.files must be set by now, since the database is taken from it here, and context must
// outlive the handlers, which keep a reference to it.
void registerSharingCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context) {
  // The database outlives the endpoints; the family keeps its store with the handlers.
  auto sharing = std::make_shared<Sharing>(context, context.files->database());
  auto add = [&](int64_t command, LegacyResult (*fn)(Sharing&, LegacyCall&)) {
    legacy.add(command, LegacyAccess::SignedIn,
               [sharing, fn](LegacyCall& call) { return fn(*sharing, call); });
  };
  add(7000, list);
  add(7400, create);
  add(7200, close);
  add(24000, post);
  add(2000, linkForChosen);
  api.add("/api/share/getInfo", OpenAPIAccess::Token,
          [sharing](OpenAPICall& call) { return info(*sharing, call); });
  api.add("/api/space/copyFile", OpenAPIAccess::Token,
          [sharing](OpenAPICall& call) { return copy(*sharing, call); });
}

}  // namespace movari::local
