// The one client of the Movari service's HTTP API.
//
// Two request styles:
//  - the legacy command protocol: a form POST to the command endpoint
//    (apiHostURL) with the headers t (command), tuid (target space, left out
//    when 0), accessToken (when one is held) and ct (client type); the request
//    object travels as JSON text in form field "c"; the reply's result is in
//    header "e" (or "E"), success being its absence;
//  - the OpenAPI style: a form POST to base + scope + path with form field
//    access_token; the JSON reply's "error" carries the result. The OAuth
//    token calls use it without the token.
//
// "...Sync" calls block the calling thread until the reply is in and return
// the result code. The others hand the request to a single curl transfer
// thread and post the completion once to the completion queue (vx::MainQueue
// by default); it is skipped only if the client dies first or the caller
// detached the callbacks. No connection or lost reply: kQVNetworkFailure
// (-90). Cancelled by whoever holds the request: kQVRequestCancelled (-91).
//
// Threading: one mutex guards the properties, so they may be read and set
// from anywhere. Token replacement is not coordinated with requests being
// built, so a request racing it goes out with either token. tokenUpdated and
// the error callback are invoked on whichever thread handled the reply.
//
// Secrets: tokens, passwords, the client secret and proxy passwords are never
// written to the log or passed to the error callback.
//
// Call families live in their own source files (MovariAPIClientAccount.cpp,
// MovariAPIClientOAuth.cpp, ...). A new family builds its request with
// makeBaseRequest / makeOpenAPINormalRequest / makeOpenAPIOAuth2Request, adds
// its fields, and sends it with one of the send helpers below, which apply
// the reply checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/OnceCallback.h"
#include "foundation/records/ChunkStatus.h"
#include "foundation/records/DirMetaInfo.h"
#include "foundation/records/FileMetaInfo.h"
#include "foundation/records/QVChunkDeltaInfo.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sdk/AppVersionInfo.h"
#include "sdk/HttpRequest.h"
#include "sdk/HttpResponse.h"
#include "sdk/QVPlugin.h"
#include "sdk/QVShareInfo.h"
#include "sdk/QVUserInfo.h"
#include "sdk/QuotaInfo.h"
#include "sdk/ServiceConfig.h"
#include "sdk/ShareInfo.h"

namespace vx {

class HttpTransferThread;
// Records of the team-space, message, cast, people, inbox, album and backup
// calls (sdk/ and foundation/records/; include them to use those calls).
class Demo;
class GroupInfo;
class InboxPackageOutline;
class InboxesMetaInfo;
class MessageInfo;
class Photo;
class QVBackupSnapshot;
class QVBackupSource;
class QVContact;
class QVRelationUserInfo;
class SnapshotItem;
class DirMetaInfoWithSpaceID;
class FileMetaInfoWithSpaceID;
class QVDirInfo;
class QVFileInfo;
class TrustedCertificates;

// Protocol-error lines handed to the error callback.
inline constexpr const char* kErrorHeaderRecv = "*** 返回包异常，e = %lld，t = %lld";
inline constexpr const char* kErrorAPIResponse =
    "*** OpenAPI异常，URL = %@, HttpCode = %d, errorCode = %d";

class MovariAPIClient {
 public:
  using TokenUpdatedCallback =
      std::function<void(const std::string& accessToken, const std::string& refreshToken)>;
  using ErrorCallback = std::function<void(const std::string& line)>;
  using TimePoint = std::chrono::system_clock::time_point;
  // Where a call's completion goes instead of the client's completion
  // queue: called once, on the transfer thread, with the step to run; it
  // must hand the step to a queue of the caller's (or drop it when that is
  // gone, which drops the completion). Empty: the completion queue.
  using CompletionPoster = std::function<void(Task step)>;

  // A client for `config`. Asynchronous completions are posted to
  // `completionQueue` (which must outlive the client); expiry times come from
  // `clock`. Runs clean(). clientType starts at 0 and the token-updated
  // callback empty: sharedClient() sets 4 and a callback that does nothing.
  explicit MovariAPIClient(ServiceConfig config, DispatchQueue* completionQueue = nullptr,
                           Clock& clock = Clock::system());
  // Aborts asynchronous requests still running; their completions are not
  // called.
  ~MovariAPIClient();
  MovariAPIClient(const MovariAPIClient&) = delete;
  MovariAPIClient& operator=(const MovariAPIClient&) = delete;

  // The process-wide client, configured from the environment
  // (ServiceConfig::fromEnvironment) with clientType 4, completing on
  // MainQueue::shared(). The OAuth identity starts at the configuration's.
  static MovariAPIClient& sharedClient();

  const ServiceConfig& config() const { return config_; }

  // ---- Properties ---------------------------------------------------------
  std::string clientID() const;
  void setClientID(const std::string& v);
  std::string clientSecret() const;
  void setClientSecret(const std::string& v);
  int32_t clientType() const;
  void setClientType(int32_t v);
  int64_t userID() const;
  void setUserID(int64_t v);
  // Absent (null) when signed out; an empty text is a held (empty) token.
  std::optional<std::string> accessToken() const;
  void setAccessToken(std::optional<std::string> v);
  std::optional<std::string> refreshToken() const;
  void setRefreshToken(std::optional<std::string> v);
  std::optional<TimePoint> expirationDate() const;
  void setExpirationDate(std::optional<TimePoint> v);
  std::string apiHostURL() const;
  void setApiHostURL(const std::string& v);
  bool isProxyEnabled() const;
  void setIsProxyEnabled(bool v);
  int32_t proxyType() const;
  void setProxyType(int32_t v);
  std::string proxyIP() const;
  void setProxyIP(const std::string& v);
  int32_t proxyPort() const;
  void setProxyPort(int32_t v);
  std::string proxyName() const;
  void setProxyName(const std::string& v);
  std::string proxyPassword() const;
  void setProxyPassword(const std::string& v);
  bool isAccessTokenOverdue() const;
  void setIsAccessTokenOverdue(bool v);
  TokenUpdatedCallback tokenUpdatedCallbackBlock() const;
  void setTokenUpdatedCallbackBlock(TokenUpdatedCallback cb);
  ErrorCallback errorCallbackBlock() const;
  void setErrorCallbackBlock(ErrorCallback cb);
  // The application's version sent with feedback ("vs" = "%@ (%@)").
  void setBundleVersion(const std::string& shortVersion, const std::string& buildVersion);

  // ---- Core ---------------------------------------------------------------
  // Logs "Debug:clean userID:%lld"; switches the proxy off (the
  // environment's applies again); clears the user,
  // both tokens and the expiry; apiHostURL := the plain command endpoint.
  void clean();
  // The command endpoint: HTTPS (port 4430 role) when true, plain otherwise.
  // OpenAPI and OAuth bases are not affected.
  void setHttps(bool https);
  void enableProxy(int32_t type, const std::string& ip, int32_t port, const std::string& name,
                   const std::string& password);
  void disableProxy();
  // Switches the client's proxy off and has its requests ignore the
  // environment's proxy variables as well: they go without any proxy.
  // enableProxy(), disableProxy() and clean() end this.
  void disableAllProxies();
  // Whether disableAllProxies() is in effect.
  bool isDirect() const;

  // Common set-up of every request, also used by the push client: 60 s
  // time-out, certificate and host-name verification with the configured
  // extra CA, and the client's proxy when switched on (type 0 HTTP, 1 or 2
  // SOCKS5, other values no type; credentials only with a non-empty name).
  // Switched off, the environment's proxy applies, or after
  // disableAllProxies() none at all.
  void setupRequest(HttpRequest& request) const;

  // Legacy command 5: checks the held token for `clientType`; callback(code,
  // account) on the completion queue; sets userID from the reply's "tuid".
  void validateAccessToken(uint32_t clientType, OnceCallback<void(QVResult, int64_t)> callback);
  // Blocking probe of the command endpoint (command 1600): 0, -90, 9000 or a
  // header code.
  [[nodiscard]] QVResult testAPIServerStatus();

  // The user text of a result code.
  static std::string getErrorDescription(QVResult code);

  // ---- OAuth (MovariAPIClientOAuth.cpp) ------------------------------------
  // Stores the OAuth identity on the shared client.
  static void setupClientID(const std::string& clientID, const std::string& clientSecret);
  // Password grant; on 0 the client holds the new tokens and expiry. A null
  // scope sends no "scope" field. An accepted reply that lacks either token
  // (absent or empty) gives -90 and leaves the held tokens as they were.
  [[nodiscard]] QVResult loginWithName(const std::string& name, const std::string& password,
                                       const std::string& site,
                                       const std::optional<std::string>& scope);
  // The same with the device headers cn, disksn, sysv, sysm; on 0 also calls
  // the token-updated callback.
  [[nodiscard]] QVResult loginWithName(const std::string& name, const std::string& password,
                                       const std::string& site,
                                       const std::optional<std::string>& scope,
                                       const std::string& computerName,
                                       const std::string& diskSerialNumber,
                                       const std::string& systemVersion,
                                       const std::string& systemModel);
  void saveUserID(int64_t userID, const std::optional<std::string>& accessToken,
                  const std::optional<std::string>& refreshToken);
  [[nodiscard]] QVResult refreshWithUserID(int64_t userID,
                                           const std::optional<std::string>& accessToken,
                                           const std::optional<std::string>& refreshToken);
  [[nodiscard]] QVResult refreshWithUserID(int64_t userID,
                                           const std::optional<std::string>& accessToken,
                                           const std::optional<std::string>& refreshToken,
                                           const std::string& computerName,
                                           const std::string& diskSerialNumber,
                                           const std::string& systemVersion,
                                           const std::string& systemModel);
  // Refresh-token grant; -90 when the reply lacks either token (the stored
  // pair is then kept); on 0 calls the token-updated callback.
  [[nodiscard]] QVResult refreshAccessToken();
  [[nodiscard]] QVResult refreshAccessTokenWithcomputerName(const std::string& computerName,
                                                            const std::string& diskSerialNumber,
                                                            const std::string& systemVersion,
                                                            const std::string& systemModel);
  void autoLoginByRefreshToken(const std::string& refreshToken, const std::string& accessToken,
                               int64_t expiresInSeconds);
  void autoLoginByToken(const std::string& accessToken);
  // One-time web sign-in code into `code`; -73 without a token (nothing sent).
  [[nodiscard]] QVResult getAuthCode(std::string& code);

  // ---- Account, quota, feature switches (MovariAPIClientAccount.cpp) -----
  // Command 1800; header specify=true unless all. callback(code, list or
  // null when the reply has no "capacity").
  void getQuotaInfo(int64_t targetUserID, bool shouldQueryAll,
                    OnceCallback<void(QVResult, std::optional<std::vector<QuotaInfo>>)> callback);
  // Command 1600; the summary from the JSON text in "msg"; -70 when it is
  // unreadable or lacks "id".
  void getUserInfo(OnceCallback<void(QVResult, std::optional<QVUserInfo>)> callback);
  // OpenAPI user/info; the "DISK_DRIVE" entry's spaceId. A reply without such
  // an entry calls back (0, 0) rather than never.
  void getSambaSpaceId(OnceCallback<void(QVResult, int64_t)> callback);
  [[nodiscard]] QVResult getPluginPassword(std::string& password);
  [[nodiscard]] QVResult getPluginInfo(std::vector<QVPlugin>& plugins);
  [[nodiscard]] QVResult setPluginInfo(const QVPlugin& plugin, bool shouldOpen);

  // ---- Version check and usage marks (MovariAPIClientVersion.cpp) -------
  // Command 7. callback(code, version, success); a reply without "files"
  // gives (0, null, false).
  void checkVersion(const std::string& platformName,
                    OnceCallback<void(QVResult, std::optional<std::string>, bool)> callback);
  // Command 8400 with ct := platform and vs := version when given. A
  // transport failure calls back (-90, null).
  void checkAPPVersionOfPlatform(
      int32_t platform, const std::optional<std::string>& version,
      OnceCallback<void(QVResult, std::optional<AppVersionInfo>)> callback);
  [[nodiscard]] QVResult checkAPPVersionOfPlatformSync(int32_t platform,
                                                       const std::optional<std::string>& version,
                                                       AppVersionInfo& serverVersionInfo);
  // Command 9200 with "co"; returns 0 without sending when signed out.
  [[nodiscard]] QVResult userBehaviorMarkSync(int32_t mark);

  // ---- Feedback (MovariAPIClientFeedback.cpp) ------------------------------
  // Command 9800 for the client's own userID: multipart fbType, des, vs and
  // the file part "file" (percent-encoded name, application/octet-stream).
  [[nodiscard]] QVResult sendFeedbackSync(const std::string& feedbackType,
                                          const std::string& description,
                                          const std::string& fileName, const std::string& fileData);
  void sendFeedback(int64_t targetUserID, const std::string& feedbackType,
                    const std::string& description, const std::string& fileName,
                    const std::string& fileData, OnceCallback<void(QVResult)> callback);
  // The file name made legal for a URL (RFC 3986: unreserved and reserved
  // characters stay, every other byte becomes %XX).
  static std::string percentEncodeFileName(const std::string& name);

  // ---- Folders, files and chunks ------------------------------------------
  // Tree listings (MovariAPIClientTree.cpp), folder operations
  // (MovariAPIClientFolders.cpp), file operations and look-ups
  // (MovariAPIClientFiles.cpp), chunk exchange (MovariAPIClientChunks.cpp),
  // whole-file transfer (MovariAPIClientTransfer.cpp), share links
  // (MovariAPIClientSharing.cpp) and batch operations
  // (MovariAPIClientBatch.cpp).
  //
  // Every call takes the target space first (header tuid, left out when 0).
  // Asynchronous calls complete once on the completion queue with -90 when no
  // reply came; containers the caller hands in by shared_ptr are written only
  // there, just before the callback, and only on the outcomes named. Names
  // and paths in replies are the service's data: nothing here turns them into
  // local paths, and downloads write only to the path the caller gives.

  // Folder and file lists of the listings that give the lighter records;
  // both absent unless the code is 0.
  using MetaListingCallback = OnceCallback<void(QVResult, std::optional<std::vector<DirMetaInfo>>,
                                                std::optional<std::vector<FileMetaInfo>>)>;

  // Command 1, blocking: the whole space. 0 replaces both lists; -103 when
  // the reply lacks "error": false (lists untouched). When the reply names
  // the space's change version the listing shows ("ts"), it goes into
  // `changeVersion` (left as it is otherwise).
  [[nodiscard]] QVResult getServerDirSync(int64_t targetUserID, std::vector<QVDirInfo>& svrFolders,
                                          std::vector<QVFileInfo>& svrFiles,
                                          int64_t* changeVersion = nullptr);
  // Command 3: every folder of the own space (into myFolders) and of each
  // team space (into groupFolders under the space's name).
  void getServerAllDirs(int64_t targetUserID, std::shared_ptr<std::vector<QVDirInfo>> myFolders,
                        std::shared_ptr<std::map<std::string, std::vector<QVDirInfo>>> groupFolders,
                        OnceCallback<void(QVResult)> callback);
  // Command 1 into the lighter records; globalVersion is not sent.
  void getAllDirsAndFiles(int64_t targetUserID, int64_t globalVersion,
                          MetaListingCallback callback);
  // Command 50: the children of one folder.
  void getRelativeSubDirsAndFiles(int64_t targetUserID, int64_t dirID,
                                  MetaListingCallback callback);
  // OpenAPI folder/list: by path when one is given, else by identifier.
  void listSubDirsAndFiles(int64_t targetUserID, int64_t dirID, const std::string& dirPath,
                           MetaListingCallback callback);

  // Command 10. Creation calls back (0, new identifier) or (code, 0); a
  // reply that names no folder (no element, or an identifier that is not
  // positive) gives (9000, 0).
  void addDir(int64_t targetUserID, int64_t pid, const std::string& dirName,
              OnceCallback<void(QVResult, int64_t)> callback);
  // Deletion carries the space's local version in header "ts".
  void removeDir(int64_t targetUserID, int64_t localVersion, int64_t dirID,
                 OnceCallback<void(QVResult)> callback);
  void moveDir(int64_t targetUserID, int64_t dirID, int64_t newPid,
               OnceCallback<void(QVResult)> callback);
  void renameDir(int64_t targetUserID, int64_t dirID, const std::string& dirName,
                 OnceCallback<void(QVResult)> callback);
  // Blocking look-up by the folder's path in its space ("/a/b/"): on 0 sets
  // dirSyncState (1 exists, 0 not) and dirID only. A readable reply without
  // a folder element means "not there"; an unreadable one (no JSON object,
  // "dirs" not a list of objects) gives 9000 and leaves the record alone.
  [[nodiscard]] QVResult getDirInfoByAbsPathSync(int64_t targetUserID,
                                                 const std::string& absPathOfSvr,
                                                 QVDirInfo& dirInfo);
  // Not implemented: sends no request and drops `callback` without running
  // it. Nothing calls it; folders are created one at a time with addDir.
  void addDirs(int64_t targetUserID, const std::vector<QVDirInfo>& dirsInfo,
               OnceCallback<void(QVResult)> callback);

  // Command 700 with "direct": true (4 delete, 1 move, 2 rename).
  void removeFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                  OnceCallback<void(QVResult)> callback);
  void moveFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion, int64_t newPid,
                OnceCallback<void(QVResult)> callback);
  void renameFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                  const std::string& newFileName, const std::string& newFileExt,
                  OnceCallback<void(QVResult)> callback);
  // Command 710, blocking: drops a version whose upload was abandoned.
  [[nodiscard]] QVResult discardUnfinishedFileSync(int64_t targetUserID, int64_t fileID,
                                                   int64_t fileVersion);
  // Command 1000, blocking: on 0 writes fileSyncState (1 exists, 0 not),
  // fileID, fileVersion, fileSize and fileMD5, and where the reply names the
  // file's folder and name ("dirId", "fileName", "extension") filePID,
  // fileName and fileExt; nothing else. A readable reply
  // without a file element means "not there"; an unreadable one (no JSON
  // object, "files" not a list of objects) gives 9000 and leaves the record
  // alone.
  [[nodiscard]] QVResult getFileInfoByAbsPathSync(int64_t targetUserID,
                                                  const std::string& absPathOfSvr,
                                                  QVFileInfo& fileInfo);
  [[nodiscard]] QVResult getFileInfoByIDSync(int64_t targetUserID, int64_t fileID,
                                             QVFileInfo& fileInfo);
  // Command 9400: the reply body (also with a non-zero code); none on -90.
  void getFileThumbnail(int64_t targetUserID, int64_t fileID, int64_t fileVersion, bool showBig,
                        OnceCallback<void(QVResult, std::optional<std::string>)> callback);
  // Command 9600: search below a folder by name.
  void getSearchDirsAndFiles(int64_t targetUserID, int64_t dirID, const std::string& condition,
                             MetaListingCallback callback);

  // Command 100: announces a new file and its chunks. callback(0, file
  // identifier, version to upload, the service's chunk list) or (code, 0, 0,
  // none); 9000 when the reply names no file.
  using PreAddCallback =
      OnceCallback<void(QVResult, int64_t, int64_t, std::optional<std::vector<QVChunkDeltaInfo>>)>;
  void preAddFile(int64_t targetUserID, const QVFileInfo& fileInfo,
                  const std::vector<QVChunkDeltaInfo>& chunksInfo, PreAddCallback callback);
  // Command 500: announces a changed file's chunks. On 0 fileInfo's
  // fileVersion is the version to upload and chunksInfoFromSvr holds the
  // service's list. A reply that names no file gives 9000 and changes
  // neither (it would otherwise commit version 0).
  void incSendChunkDeltaList(int64_t targetUserID, std::shared_ptr<QVFileInfo> fileInfo,
                             const std::vector<QVChunkDeltaInfo>& uploadChunksInfo,
                             std::shared_ptr<std::vector<QVChunkDeltaInfo>> chunksInfoFromSvr,
                             OnceCallback<void(QVResult)> callback);
  // OpenAPI file/info judged by the legacy check: appends one ChunkStatus per
  // chunk of the current version (neighbours, running start positions). -83
  // when "suc" is not true, -76 when the version is not fileVersion.
  // `poster`, when set, delivers the completion (see CompletionPoster).
  void getFileChunksInfo(int64_t targetUserID, int64_t fileID, int64_t fileVersion,
                         std::shared_ptr<std::vector<ChunkStatus>> chunksInfo,
                         OnceCallback<void(QVResult)> callback, CompletionPoster poster = {});
  // Command 300: sends one chunk's bytes. Returns the request: cancel() ends
  // it with -91, clearDelegatesAndCancel() without a callback.
  std::shared_ptr<HttpRequest> sendChunk(int64_t targetUserID, int64_t fileID,
                                         const ChunkStatus& chunkInfo, std::string data,
                                         HttpProgress delegate,
                                         OnceCallback<void(QVResult)> callback);
  // Command 1200: fetches one chunk's bytes into `data` (replaced whole on
  // 0); -78 when the body's length is not the chunk's length, or its MD5 is
  // not the chunk record's `MD5` (compared ignoring case; a record without
  // one is checked by length only); `data` is then kept as it was.
  // `poster`, when set, delivers the completion (see CompletionPoster); a
  // small body is checked where the completion runs, a large one on the
  // background pool.
  std::shared_ptr<HttpRequest> recvChunk(int64_t targetUserID, int64_t fileID,
                                         const ChunkStatus& chunkInfo,
                                         std::shared_ptr<std::string> data, HttpProgress delegate,
                                         OnceCallback<void(QVResult)> callback,
                                         CompletionPoster poster = {});
  // Command 700: commits an uploaded version ("id", "updateVersion", "size").
  void commitFile(int64_t targetUserID, int64_t fileID, int64_t fileVersion, int64_t fileSize,
                  OnceCallback<void(QVResult)> callback);

  // OpenAPI file/chunkUpload: one piece at `offset`; callback(code, the
  // reply's "value" or 0). -73 without a token (nothing sent, no request).
  std::shared_ptr<HttpRequest> chunkUpload(std::string data, int64_t spaceID, int64_t fileIDIfExist,
                                           int64_t dirIDIfExist, const std::string& dirPathIfExist,
                                           const std::string& fileName, int64_t fileSize,
                                           int64_t offset, const std::string& uniqueKeyIfNeed,
                                           int64_t captureTimeIfNeed, HttpProgress sender,
                                           OnceCallback<void(QVResult, int64_t)> callback);
  // OpenAPI file/chunkCommit, blocking.
  [[nodiscard]] QVResult chunkCommit(int64_t spaceID, int64_t fileID);

  // Command 5000: one request carries the whole file. callback(code, new
  // file identifier). The path forms stream the local file from disk.
  using UploadCallback = OnceCallback<void(QVResult, int64_t)>;
  std::shared_ptr<HttpRequest> simpleUploadFile(int64_t targetUserID, int64_t pID,
                                                const std::string& parentPathIfNeed,
                                                std::string data, const std::string& fileName,
                                                HttpProgress progressIndicator,
                                                UploadCallback callback);
  std::shared_ptr<HttpRequest> uploadFile(int64_t targetUserID, const std::string& parentPath,
                                          std::string data, const std::string& fileName,
                                          HttpProgress progressView, UploadCallback callback);
  std::shared_ptr<HttpRequest> uploadFile(int64_t targetUserID, const std::string& parentPath,
                                          const std::filesystem::path& localFilePath,
                                          const std::string& fileName, HttpProgress progressView,
                                          UploadCallback callback);
  // The "photo" form (image/jpeg).
  std::shared_ptr<HttpRequest> simpleUploadFile(int64_t targetUserID, int64_t pID,
                                                const std::string& parentPathIfNeed,
                                                const std::filesystem::path& localCachedFilePath,
                                                const std::string& fileName,
                                                HttpProgress progressIndicator,
                                                UploadCallback callback);
  // Command 6000: streams the reply body into a new file beside
  // `localFilePathToSave` and moves it there only on 0; on any failure the
  // path is left as it was.
  std::shared_ptr<HttpRequest> simpleDownloadFile(int64_t targetUserID, int64_t fileID,
                                                  int64_t fileVersion,
                                                  const std::string& localFilePathToSave,
                                                  HttpProgress progressIndicator,
                                                  OnceCallback<void(QVResult)> callback);

  // Share links: commands 7000 (list), 7400 (create), 7200 (close), 24000
  // (post, no tuid); OpenAPI share/getInfo and space/copyFile; command 2000
  // (no tuid) judged by the OpenAPI check.
  void getAllShareInfos(
      int64_t targetUserID,
      OnceCallback<void(QVResult, std::optional<std::vector<ShareInfo>>)> callback);
  void createNewShare(int64_t targetUserID, int64_t resourceID, bool isFolder,
                      const std::optional<std::string>& passwordIfNeed,
                      OnceCallback<void(QVResult, std::optional<std::vector<ShareInfo>>)> callback);
  void closeShare(int64_t targetUserID, int64_t shareID, OnceCallback<void(QVResult)> callback);
  void shareToWork(const std::string& content, bool isPublic, const std::string& shareURL,
                   OnceCallback<void(QVResult)> callback);
  [[nodiscard]] QVResult getShareInfo(const std::string& info, QVShareInfo& shareInfo);
  [[nodiscard]] QVResult getSharedLinkFromAppSync(const std::string& appKey,
                                                  const std::vector<QVDirInfo>& chosenFolders,
                                                  const std::vector<QVFileInfo>& chosenFiles,
                                                  bool shouldGenerateCheckCode,
                                                  std::string& sharedLink, std::string& checkCode);
  [[nodiscard]] QVResult copyFile(const std::string& info,
                                  const std::optional<std::string>& passwordIfNeed);

  // OpenAPI fileops/move and fileops/remove, blocking.
  [[nodiscard]] QVResult move(int64_t spaceID, const std::vector<int64_t>& folders,
                              const std::vector<int64_t>& files, int64_t dstDirID);
  [[nodiscard]] QVResult remove(int64_t spaceID, const std::vector<int64_t>& folders,
                                const std::vector<int64_t>& files);

  // ---- Team spaces, messages, casts, people, inbox, album, backups -------
  // Team spaces and messages (MovariAPIClientGroups.cpp), screen casts
  // (MovariAPIClientCast.cpp), people and relations
  // (MovariAPIClientPeople.cpp), inbox and outbox packages
  // (MovariAPIClientInbox.cpp), album and photos (MovariAPIClientAlbum.cpp),
  // backup sources and snapshots (MovariAPIClientBackup.cpp).
  //
  // Blocking calls return their code; asynchronous calls complete once on
  // the completion queue (-90 when no reply came, -91 when the holder
  // cancelled the returned request). Callers' containers change only on the
  // outcomes named. OpenAPI calls need a signed-in client: without a token
  // they send nothing and give -73. A call whose precondition is broken
  // sends nothing and gives kQVInvalidArgument.

  // Command 3000 for the signed-in user: on 0 `groups` is replaced by one
  // record per element of the reply's "groups". A reply that is unreadable
  // or has no "groups" list gives 9000 and leaves `groups` untouched (an
  // empty list would read as "the user left every team space").
  [[nodiscard]] QVResult getAllGroupSync(int64_t targetUserID, std::vector<GroupInfo>& groups);
  void getAllGroup(int64_t targetUserID,
                   OnceCallback<void(QVResult, std::optional<std::vector<GroupInfo>>)> callback);
  // Command 3400 with the space as tuid and c = {"groups":[{"userNick": name}]}.
  [[nodiscard]] QVResult renameGroupSync(int64_t groupID, const std::string& newGroupName);
  void renameGroup(int64_t groupID, const std::string& newGroupName,
                   OnceCallback<void(QVResult)> callback);
  // Command 3200 with the space as tuid and no form field.
  [[nodiscard]] QVResult quitGroupSync(int64_t groupID);
  void quitGroup(int64_t groupID, OnceCallback<void(QVResult)> callback);
  // Command 4000: on 0 `messages` is replaced by the reply's "messages" (an
  // unreadable body or a missing list gives none).
  [[nodiscard]] QVResult getAllMessageSync(int64_t targetUserID,
                                           std::vector<MessageInfo>& messages);

  // Command 14000 with form field "demo" = the cast's JSON text. callback(0,
  // "resultCode" as sent, the reply's "demo") on success; (code, 0, none) on
  // a reply error; (-90, null, none) without a reply. `sync` sends on the
  // calling thread; the callback still runs on the completion queue.
  using DemoServiceCallback =
      OnceCallback<void(QVResult, const nlohmann::json& resultCode, std::optional<Demo> demo)>;
  void demoService(int64_t targetUserID, const Demo& demo, bool sync, DemoServiceCallback callback);
  // share/InviteDemo.do with streamId and hid = the identifiers joined by "|".
  [[nodiscard]] QVResult inviteDemoWithStreamID(const std::string& streamID,
                                                const std::vector<std::string>& quenbyIDs);
  // share/demoDetail.do with streamId; callback(code, the reply object on 0).
  void checkSharedDemoStatusWithStreamID(
      const std::string& streamID, OnceCallback<void(QVResult, const nlohmann::json&)> callback);

  // GET of the own picture (size 60) into `destinationPath`, replaced as a
  // whole only when the reply passes the legacy check (an error page leaves
  // the file as it was); reports nothing.
  void getOwnHeaderPic(const std::string& destinationPath);
  // The picture address of a user, the size truncated to an integer.
  std::string getUserThumbnailURLString(int64_t userID, double size) const;
  // Command 22000 without target: keyword (only when not empty), offset,
  // size; the reply read as an OpenAPI reply; callback(code, contacts of
  // "result" on 0). Returns the request so the caller can cancel it.
  std::shared_ptr<HttpRequest> searchPeople(
      const std::string& keyword, uint64_t pageIndex, uint64_t pageSize,
      OnceCallback<void(QVResult, std::optional<std::vector<QVContact>>)> callback);
  // relation/addMember, deleteMembers, exist, getMemberAttribute,
  // updateMemberAttribute (the attribute is not sent). delMembers needs at
  // least one identifier.
  [[nodiscard]] QVResult addMember(int64_t userID, int32_t relationType,
                                   const nlohmann::json& attribute);
  [[nodiscard]] QVResult delMembers(const std::vector<int64_t>& userIDs, int32_t relationType);
  [[nodiscard]] QVResult exist(int64_t userID, int32_t relationType);
  [[nodiscard]] QVResult getMemberAttribute(int64_t userID, int32_t relationType);
  [[nodiscard]] QVResult updateMemberAttribute(int64_t userID, int32_t relationType,
                                               const nlohmann::json& attribute);
  // relation/listMembers: on 0 `resultPeople` is replaced by "result" and
  // `totalPages` set from "pages"; both untouched otherwise.
  [[nodiscard]] QVResult listMembers(int32_t relationType, bool showDetail, uint64_t pageOffset,
                                     uint64_t pageSize, uint64_t& totalPages,
                                     std::vector<QVRelationUserInfo>& resultPeople);
  // Command 28000: 0 when the reply's "result" is true, 20119 when it is not.
  [[nodiscard]] QVResult checkWhetherUserInSMBList();

  // inbox/list with mode 1: "unread" and "count".
  [[nodiscard]] QVResult listInboxesMetaInfo(InboxesMetaInfo& info);
  // inbox/list: inboxId (unless 0), pageSize, bizStatus (unless 1); on 0
  // `inboxes` is replaced by "inboxs" and the counters are read.
  [[nodiscard]] QVResult listInboxesBefore(int64_t inboxID, int32_t pageSize, int32_t bizStatus,
                                           std::vector<InboxPackageOutline>& inboxes,
                                           InboxesMetaInfo& info);
  // inbox/detail: inboxId, parentPath (unless empty); on 0 `items` is
  // replaced by "fileList".
  [[nodiscard]] QVResult getInboxDetail(int64_t inboxID, const std::string& parentPath,
                                        std::vector<SnapshotItem>& items);
  // inbox/update with type 2; needs at least one package.
  [[nodiscard]] QVResult removePackages(const std::vector<InboxPackageOutline>& packages);
  // inbox/update: inboxIds (unless none), type = the status.
  [[nodiscard]] QVResult updateInboxes(const std::vector<InboxPackageOutline>& packages,
                                       int64_t bizStatus);
  // outbox/create: spaceId, note, feedback, dirIds and fileIds (each unless
  // none), receiverIds (needs at least one), idMode 1.
  [[nodiscard]] QVResult createPackageWithSpaceID(
      int64_t spaceID, const std::vector<DirMetaInfoWithSpaceID>& folders,
      const std::vector<FileMetaInfoWithSpaceID>& files, const std::vector<int64_t>& receiverIDs,
      const std::string& note, int32_t feedback);
  // The same with person records (anything with a `userID`).
  template <typename Person>
  [[nodiscard]] QVResult createPackageWithSpaceID(
      int64_t spaceID, const std::vector<DirMetaInfoWithSpaceID>& folders,
      const std::vector<FileMetaInfoWithSpaceID>& files, const std::vector<Person>& receivers,
      const std::string& note, int32_t feedback) {
    std::vector<int64_t> ids;
    ids.reserve(receivers.size());
    for (const auto& r : receivers) ids.push_back(r.userID);
    return createPackageWithSpaceID(spaceID, folders, files, ids, note, feedback);
  }
  // inbox/saveas: destDir = the path for destination kind 1 (needs one),
  // otherwise the folder identifier.
  [[nodiscard]] QVResult saveInboxAs(int64_t inboxID, int32_t dirParamType, int64_t dirID,
                                     const std::string& dirPath);
  // inbox/download.do (chunkId only for action type 1) into
  // `localFilePathToSave`, replaced as a whole only on 0 (any other outcome
  // leaves the path as it was); callback(the legacy reply check's code, or
  // kQVFileAccessErr when the file cannot be put in place).
  std::shared_ptr<HttpRequest> simpleDownloadFile(int64_t senderID, int64_t packageID,
                                                  int64_t snapshotItemID, int32_t actionType,
                                                  int64_t chunkIDIfNeed,
                                                  const std::string& localFilePathToSave,
                                                  HttpProgress progress,
                                                  OnceCallback<void(QVResult)> callback);

  // album/listPhotos: fromTime (whole seconds, only with a date), length
  // (unless 0); nothing read.
  [[nodiscard]] QVResult listPhotos(std::optional<TimePoint> fromDate, uint64_t pageSize);
  // The same with fileType 1 (what the service expects of this form); on 0
  // `photos` is replaced by "objects".
  [[nodiscard]] QVResult listPhotosFromDate(std::optional<TimePoint> fromDate, uint64_t pageSize,
                                            int32_t assetType, std::vector<Photo>& photos);
  // album/listKey: the texts of "value" appended to `keys`.
  [[nodiscard]] QVResult getAllAssetsUKs(std::vector<std::string>& keys);
  // album/listPhotos, incremental form: on 0 the out values are set and
  // "objects" split: the trailing run of records with a non-zero status goes
  // to `deletedAssets` (last first), the rest to `newAssets`.
  [[nodiscard]] QVResult listPhotosFrom(int64_t lowerBoundTS, int64_t upperBoundTS,
                                        int64_t cursorItemID, int32_t assetType, int64_t pageSize,
                                        int64_t& newCursorItemID, bool& hasMore,
                                        int64_t& curSpaceTS, std::vector<Photo>& newAssets,
                                        std::vector<Photo>& deletedAssets);
  // photo/upload: multipart "file" (the bytes, or the file at the path when
  // no bytes are given) plus captureTime (ms), fileSize, ukey;
  // callback(code, the stored asset's identifier).
  std::shared_ptr<HttpRequest> uploadPhoto(const std::optional<std::string>& data,
                                           const std::string& localFilePath,
                                           const std::string& fileName, int64_t captureTime,
                                           const std::string& uniqueKey, int64_t fileSize,
                                           HttpProgress progress,
                                           OnceCallback<void(QVResult, int64_t)> callback);
  // stream photo.do: id = the resource, zoom = the image kind. Exactly one
  // destination: a file path (replaced as a whole only on 0; kQVFileAccessErr
  // when the file cannot be put in place) or `thumbnailData` (replaced by the
  // reply body whatever the code).
  std::shared_ptr<HttpRequest> downloadPhoto(int64_t photoID, int64_t resourceID,
                                             int32_t photoDataType,
                                             const std::string& originalPhotoPath,
                                             std::shared_ptr<std::string> thumbnailData,
                                             HttpProgress progress,
                                             OnceCallback<void(QVResult)> callback);
  // downloadImage.do on the API root: spaceId, fileId, mode; callback(code,
  // the reply body when a reply arrived).
  std::shared_ptr<HttpRequest> getThumbnailData(
      int64_t spaceID, int64_t fileID, const std::string& mode,
      OnceCallback<void(QVResult, std::optional<std::string>)> callback);
  // "N<w>x<h>" for mode 0, "B<w>x<h>" for mode 1 (and for any other mode).
  static std::string getThumbnailModeStringForWidth(uint64_t width, uint64_t height, int32_t mode);
  // The thumbnail's GET address; every query value percent-encoded, the
  // access token appended only when asked. Never log the result.
  std::string getThumbnailURLString(int64_t spaceID, int64_t fileID, const std::string& mode,
                                    bool shouldAppendToken) const;

  // backup/create, modify, delete, list, info, createSnapshot, setStatus,
  // listSnapshot, listSnapshotResources. The listings empty their
  // containers before sending.
  [[nodiscard]] QVResult createBackupSource(QVBackupSource& source);
  [[nodiscard]] QVResult updateBackupSource(const QVBackupSource& source);
  [[nodiscard]] QVResult deleteBackupSource(const QVBackupSource& source);
  [[nodiscard]] QVResult listBackupSources(std::vector<QVBackupSource>& sources);
  [[nodiscard]] QVResult getBackupSourceInfo(QVBackupSource& source);
  [[nodiscard]] QVResult createSnapshotForBackupSource(const QVBackupSource& source);
  [[nodiscard]] QVResult updateBackupSourceStatus(const QVBackupSource& source);
  [[nodiscard]] QVResult listSnapshots(std::vector<QVBackupSnapshot>& snapshots,
                                       const QVBackupSource& source);
  // The snapshot's folders and files with local paths under `destPath`
  // (its extension removed) followed by each "fullName".
  [[nodiscard]] QVResult listFolders(std::vector<QVDirInfo>& folders,
                                     std::vector<QVFileInfo>& files,
                                     const QVBackupSnapshot& snapshot, const std::string& destPath);

  // ---- Request machinery ---------------------------------------------------
  // Contracts for call families. Builders return a request already set up
  // (setupRequest); callers add form fields and send it with a helper.

  // Legacy command request to apiHostURL: headers t, tuid (only when the
  // target is not 0), accessToken (only when a token is held), ct.
  std::shared_ptr<HttpRequest> makeBaseRequest(int32_t command, int64_t targetUserID) const;
  // OpenAPI request to base + scope + path, without a token (OAuth).
  std::shared_ptr<HttpRequest> makeOpenAPIOAuth2Request(const std::string& base,
                                                        const std::string& scope,
                                                        const std::string& path) const;
  // OpenAPI request with form field access_token. Without a non-empty token
  // nothing is built: returns kQVLoginRequired (-73) and leaves `out` null.
  [[nodiscard]] QVResult makeOpenAPINormalRequest(const std::string& base, const std::string& scope,
                                                  const std::string& path,
                                                  std::shared_ptr<HttpRequest>& out) const;

  // Legacy reply check: 9000 when the status is not 200 (headers unread),
  // otherwise parseResponseHeaders().
  QVResult parseResponse(const HttpResponse& response) const;
  // 0 without an "e"/"E" header; otherwise the mapped header code (and the
  // kErrorHeaderRecv line to the error callback).
  QVResult parseResponseHeaders(const HttpResponse& response) const;
  // OpenAPI reply check; on 0 `resultDic` receives the whole reply object,
  // otherwise it is left untouched. An "error" that is no whole number within
  // the 32-bit range (or no scalar) is never read as success: 9000 for a 200
  // reply, and the status decides (9000 or 10000) for any other.
  QVResult generallyParseRequest(const HttpRequest& request, const HttpResponse& response,
                                 nlohmann::json& resultDic) const;

  // Runs `request` on the calling thread: 0 with `response` filled, -90 on a
  // transport failure, -91 when it was cancelled.
  [[nodiscard]] QVResult performSync(const std::shared_ptr<HttpRequest>& request,
                                     HttpResponse& response) const;
  // Blocking legacy call: transport code, else the legacy reply check. The
  // response is filled whenever a reply arrived.
  [[nodiscard]] QVResult sendLegacySync(const std::shared_ptr<HttpRequest>& request,
                                        HttpResponse& response) const;
  // Blocking OpenAPI call: transport code, else the OpenAPI reply check; on 0
  // `result` holds the reply object.
  [[nodiscard]] QVResult sendOpenAPISync(const std::shared_ptr<HttpRequest>& request,
                                         nlohmann::json& result) const;

  // Asynchronous send on the transfer thread. `onReply` runs on the
  // completion queue with the reply; `onFailure` with -90 (transport) or -91
  // (cancelled by the holder). Exactly one runs, unless the request's
  // callbacks were withdrawn (clearDelegatesAndCancel) or the client was
  // destroyed first. `poster`, when set, delivers instead of the completion
  // queue.
  // `poster` when set, else one that posts to the completion queue.
  CompletionPoster posterOr(CompletionPoster poster) const;
  void performAsync(std::shared_ptr<HttpRequest> request,
                    OnceCallback<void(const HttpResponse&)> onReply,
                    OnceCallback<void(QVResult)> onFailure, CompletionPoster poster = {});
  // Asynchronous legacy call: `done` gets (legacy reply check code, reply) or
  // (-90/-91, empty reply).
  void sendLegacyAsync(std::shared_ptr<HttpRequest> request,
                       OnceCallback<void(QVResult, const HttpResponse&)> done,
                       CompletionPoster poster = {});
  // Asynchronous OpenAPI call: `done` gets (OpenAPI check code, reply object
  // on 0 / null otherwise) or (-90/-91, null).
  void sendOpenAPIAsync(std::shared_ptr<HttpRequest> request,
                        OnceCallback<void(QVResult, const nlohmann::json&)> done);

  // Passes a protocol-error line to the error callback when one is set.
  void reportError(const std::string& line) const;
  // The token-updated callback with a new pair, when set.
  void notifyTokenUpdated(const std::string& accessToken, const std::string& refreshToken) const;

  // Stops the transfer thread: running asynchronous requests end without
  // calling back. Called by the destructor; safe to call twice.
  void shutdown();

 private:
  // OAuth grant shared by the password and refresh forms.
  struct DeviceInfo {
    std::string computerName, diskSerialNumber, systemVersion, systemModel;
  };
  [[nodiscard]] QVResult passwordGrant(const std::string& name, const std::string& password,
                                       const std::string& site,
                                       const std::optional<std::string>& scope,
                                       const DeviceInfo* device);
  [[nodiscard]] QVResult refreshGrant(const DeviceInfo* device);
  void setDeviceHeaders(HttpRequest& request, const DeviceInfo& device) const;
  void storeGrant(const nlohmann::json& reply);
  void buildAppVersionRequest(std::shared_ptr<HttpRequest>& request, int32_t platform,
                              const std::optional<std::string>& version) const;
  std::shared_ptr<HttpRequest> makeFeedbackRequest(int64_t targetUserID,
                                                   const std::string& feedbackType,
                                                   const std::string& description,
                                                   const std::string& fileName,
                                                   const std::string& fileData) const;

  const ServiceConfig config_;
  DispatchQueue* completionQueue_;
  Clock& clock_;
  std::shared_ptr<const TrustedCertificates> extraTrust_;
  std::unique_ptr<HttpTransferThread> transfers_;
  // Expires when the client is shut down; posted completions check it.
  std::shared_ptr<int> liveness_;

  mutable std::mutex mutex_;
  std::string clientID_;
  std::string clientSecret_;
  int32_t clientType_ = 0;
  int64_t userID_ = kQVInvalidID;
  std::optional<std::string> accessToken_;
  std::optional<std::string> refreshToken_;
  std::optional<TimePoint> expirationDate_;
  std::string apiHostURL_;
  bool isProxyEnabled_ = false;
  bool isDirect_ = false;  // no proxy at all, not even the environment's
  int32_t proxyType_ = 0;
  std::string proxyIP_;
  int32_t proxyPort_ = 0;
  std::string proxyName_;
  std::string proxyPassword_;
  bool isAccessTokenOverdue_ = false;
  TokenUpdatedCallback tokenUpdatedCallback_;
  ErrorCallback errorCallback_;
  std::string bundleShortVersion_;
  std::string bundleVersion_;
};

}  // namespace vx
