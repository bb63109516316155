// Listings of the service's folder tree: the whole space (command 1), every
// folder of every space (command 3), one folder's children (command 50 and
// the OpenAPI folder list).
#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// Fetches folder and file listings and converts their JSON into model lists. getServerDirSync
// blocks and fills the caller's vectors, and getServerAllDirs fills shared containers before it
// calls back. The three metadata listings meet in finishMetaListing, which delivers either both
// lists or neither. Legacy commands that take arguments put them as JSON into the field "c", while
// the OpenAPI listing uses separate form fields.
constexpr int32_t kCommandListSpace = 1;
constexpr int32_t kCommandListAllFolders = 3;
constexpr int32_t kCommandListChildren = 50;

std::string compactJSON(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Hands the "dirs" and "files" of a listing reply to `callback` on 0, or the
// code and no lists.
void finishMetaListing(QVResult code, const nlohmann::json& reply,
                       MovariAPIClient::MetaListingCallback& callback) {
  // Failure is marked by nullopt for both lists; an empty folder gives empty lists instead.
  if (code != kQVSuccess) {
    callback(code, std::nullopt, std::nullopt);
    return;
  }
  callback(kQVSuccess,
           MovariBaseModel::modelArrayWithJSONByCustom<DirMetaInfo>(json::member(reply, "dirs")),
           MovariBaseModel::modelArrayWithJSONByCustom<FileMetaInfo>(json::member(reply, "files")));
}

}  // namespace

QVResult MovariAPIClient::getServerDirSync(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                                           std::vector<QVFileInfo>& svrFiles,
                                           int64_t* changeVersion) {
  auto request = makeBaseRequest(kCommandListSpace, targetUserID);
  // The space ID goes out twice, once through makeBaseRequest and once as "id" in the JSON
  // argument.
  request->setPostValue("c", compactJSON({{"id", targetUserID}}));
  HttpResponse response;
  const QVResult code = sendLegacySync(request, response);
  if (code != kQVSuccess) return code;
  const nlohmann::json body = json::parse(response.body);
  // Only an explicit "error": false makes the listing count.
  const nlohmann::json& error = json::member(body, "error");
  // A missing "error", a numeric 0 and true all end here, before any output is written. The type
  // test must come first, because get<bool>() throws on a value that is not a boolean.
  if (!error.is_boolean() || error.get<bool>()) {
    VXLogError("listing of space %lld refused: no \"error\": false", targetUserID);
    return kQVServerListingFailed;
  }
  svrFolders = MovariBaseModel::modelArrayWithJSONByCustom<QVDirInfo>(json::member(body, "dirs"));
  svrFiles = MovariBaseModel::modelArrayWithJSONByCustom<QVFileInfo>(json::member(body, "files"));
  int64_t version = 0;
  // changeVersion may be null. Without a positive "ts" the caller's number stays as it was, so it
  // can be preset with the last known version.
  if (changeVersion && json::readInt64(body, "ts", version) && version > 0)
    *changeVersion = version;
  return kQVSuccess;
}

void MovariAPIClient::getServerAllDirs(
    int64_t targetUserID, std::shared_ptr<std::vector<QVDirInfo>> myFolders,
    std::shared_ptr<std::map<std::string, std::vector<QVDirInfo>>> groupFolders,
    OnceCallback<void(QVResult)> callback) {
  // The containers are filled when the reply arrives, after this method has returned, hence the
  // shared ownership. Callers should read them only once the callback has run. Either pointer may
  // be null to skip that part.
  sendLegacyAsync(
      makeBaseRequest(kCommandListAllFolders, targetUserID),
      [myFolders = std::move(myFolders), groupFolders = std::move(groupFolders),
       callback = std::move(callback)](QVResult code, const HttpResponse& response) mutable {
        if (code == kQVSuccess) {
          const nlohmann::json body = json::parse(response.body);
          const nlohmann::json& names = json::member(body, "groupNames");
          const nlohmann::json& metas = json::member(body, "Metas");
          if (metas.is_array()) {
            for (const auto& meta : metas) {
              int64_t spaceID = 0;
              json::readInt64(meta, "userId", spaceID);
              std::string name;
              // Group names are keyed by the space ID as decimal text. With groupNames
              // {"12":"Design"}, the entry for space 12 goes to groupFolders under "Design", and
              // an entry for space 34 goes to myFolders.
              const bool isGroup = json::readString(names, std::to_string(spaceID), name);
              auto folders = MovariBaseModel::modelArrayWithJSONByCustom<QVDirInfo>(
                  json::member(meta, "dirs"));
              if (isGroup) {
                // The key is the name and not the ID, so a later group of the same name replaces
                // the earlier one. Entries already in the map under other names are kept.
                if (groupFolders) (*groupFolders)[name] = std::move(folders);
              } else if (myFolders) {
                *myFolders = std::move(folders);
              }
            }
          }
        }
        // Runs on failure too, in which case both containers are unchanged.
        callback(code);
      });
}

void MovariAPIClient::getAllDirsAndFiles(int64_t targetUserID, int64_t /*globalVersion*/,
                                         MetaListingCallback callback) {
  sendLegacyAsync(
      makeBaseRequest(kCommandListSpace, targetUserID),
      [callback = std::move(callback)](QVResult code, const HttpResponse& response) mutable {
        // The body is parsed only after success; on an error a null value is passed, which
        // finishMetaListing does not look at.
        finishMetaListing(code, code == kQVSuccess ? json::parse(response.body) : nlohmann::json(),
                          callback);
      });
}

void MovariAPIClient::getRelativeSubDirsAndFiles(int64_t targetUserID, int64_t dirID,
                                                 MetaListingCallback callback) {
  auto request = makeBaseRequest(kCommandListChildren, targetUserID);
  // Folder 8 is sent as {"dirs":[{"id":8}]}, a list with a single element.
  request->setPostValue("c", compactJSON({{"dirs", nlohmann::json::array({{{"id", dirID}}})}}));
  sendLegacyAsync(std::move(request), [callback = std::move(callback)](
                                          QVResult code, const HttpResponse& response) mutable {
    finishMetaListing(code, code == kQVSuccess ? json::parse(response.body) : nlohmann::json(),
                      callback);
  });
}

void MovariAPIClient::listSubDirsAndFiles(int64_t targetUserID, int64_t dirID,
                                          const std::string& dirPath,
                                          MetaListingCallback callback) {
  std::shared_ptr<HttpRequest> request;
  const QVResult built =
      makeOpenAPINormalRequest(config_.openAPIBaseURL, "folder/", "list", request);
  if (built != kQVSuccess) {
    auto shared = std::make_shared<MetaListingCallback>(std::move(callback));
    // Posted to the queue so that the callback does not run inside this call even when the request
    // could not be built. The shared_ptr lets the queued lambda be copied, whatever the callback
    // itself allows.
    completionQueue_->async([shared, built] { (*shared)(built, std::nullopt, std::nullopt); });
    return;
  }
  if (targetUserID != 0) request->setPostValue("spaceID", targetUserID);
  // The path wins over the ID: "/a" together with folder 8 sends only the path. With an empty path
  // and ID 0 neither field is sent.
  if (!dirPath.empty()) {
    request->setPostValue("path", dirPath);
  } else if (dirID != 0) {
    request->setPostValue("dirId", dirID);
  }
  sendOpenAPIAsync(std::move(request), [callback = std::move(callback)](
                                           QVResult code, const nlohmann::json& reply) mutable {
    finishMetaListing(code, reply, callback);
  });
}

}  // namespace vx
