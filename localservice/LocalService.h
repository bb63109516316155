// The local Movari service: a real HTTP (and HTTPS) server on loopback that
// speaks the service's protocols, for tests, demos and the main job.
//
// Served today:
//   POST /clouddrive                 legacy command endpoint (header `t` names the command,
//                                    `tuid` the target space, `accessToken` the caller,
//                                    `ct` the client type; the request JSON in form field `c`;
//                                    a failure is the reply header `e`, success has no `e`)
//   POST /oauth/access_token         OAuth grants: password and refresh_token
//   POST /oauth/get_code_by_access_token  one-time web sign-in code
//   POST /api/user/info, /api/user/getPluginInfo, /api/user/plugin   account feature switches
//   GET  /sub                        push long poll (PushHub.h)
//   legacy 3000/3200/3400, 4000      team spaces, messages (GroupCalls.h, MessageCalls.h)
//   legacy 14000, /share/...         screen casts and desktop shares (CastCalls.h)
//   legacy 22000/28000, /api/relation/..., /getPhoto   people (PeopleCalls.h)
//   /api/inbox/..., /api/outbox/create   packages (InboxCalls.h)
//   /api/album/..., /api/photo/upload, /stream/photo.do, /downloadImage.do   album (AlbumCalls.h)
//   /api/backup/...                  backup sources and snapshots (BackupCalls.h)
//   legacy 1/3/50/10/700/710/1000/9400/9600, /api/folder/list   folders and files (FileCalls.h)
//   legacy 100/500/300/1200, /api/file/info   chunked transfer (ChunkCalls.h)
//   legacy 5000/6000, PUT/GET /plain/<path>   whole files, streamed (WholeFileCalls.h)
//   legacy 7000/7400/7200/24000/2000, /api/share/getInfo, /api/space/copyFile   sharing
//   /api/file/chunkUpload, /api/file/chunkCommit   REST piece upload (RestChunkCalls.h)
//   /api/fileops/move, /api/fileops/remove   batch operations (BatchCalls.h)
//   /admin/...                       test control, guarded by the admin token (see AdminAPI.h)
// Both listeners (HTTP and HTTPS) serve the same paths. Request bodies are
// limited per route before they are read (413 beyond): 64 KB for /oauth/,
// 4 MB for /clouddrive (chunks travel there) and /api/file/chunkUpload,
// 8 MB for the feedback upload (9800), 16 MB for /api/photo/upload, 1 MB
// elsewhere; streamed uploads (5000, PUT /plain/) go to disk at any size. Replies are JSON in
// UTF-8, gzip-compressed when the request accepts gzip; raw bytes
// (application/octet-stream) go out uncompressed.
//
// Threading: every public method may be called from any thread, also while
// requests are being served. Requests are served on the service's own worker
// threads. No method throws; failures are reported by return values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace movari::local {

struct ServiceOptions {
  // Folder for the database ("localservice.db"), the TLS material ("tls/") and
  // stored contents (file chunks in "blobs/"). Empty: the database lives in
  // memory and a private temp folder (removed by the destructor) holds the TLS
  // material and the chunks.
  std::string dataDir;
  // Listening ports on 127.0.0.1; 0 picks a free port.
  int httpPort = 0;
  int httpsPort = 0;
  // Serve the HTTPS listener (the port-4430 role) with a generated certificate.
  bool enableHttps = true;
  // The OAuth client the service accepts. Both empty: any client identifier and
  // secret that are not empty are accepted.
  std::string clientID;
  std::string clientSecret;
  // Token lifetimes in seconds.
  int64_t accessTokenLifetime = 24 * 3600;
  int64_t refreshTokenLifetime = 30 * 24 * 3600;
  // Answer of the update checks. The check by platform (command 8400)
  // names the version the client says it runs (its header `vs`) as the
  // newest, so a client is never told of an update that does not exist;
  // with `announceNewerVersion` it names `latestVersion` instead (off unless
  // a test asks for it: --announce-newer-version). The check by platform
  // name (command 7) carries no version and always names `latestVersion`.
  std::string latestVersion = "1.0.0";
  bool announceNewerVersion = false;
  bool forceUpdate = false;
  std::string featureDescription;
  std::string downloadURL;
  // The admin token guarding /admin/; empty: a random one is made at start.
  std::string adminToken;
  // Keep a log of the most recent requests (requests()). On for tests; the
  // program keeps none unless asked (--record-requests). The log keeps the
  // last `requestLogCapacity` requests, cuts every recorded value to a few
  // KB and never records a password, client secret or token (see
  // redacted()).
  bool recordRequests = true;
  size_t requestLogCapacity = 1000;
  // Keep the contents of recorded requests (bodies and parts), cut to a few
  // KB. False drops contents over 4 KB whole.
  bool recordContents = true;
  // Worker threads serving requests (delays and long polls hold one each).
  int workerThreads = 24;
  // The time a request head (or a TLS handshake) may take; slower
  // connections are dropped (see GuardedServer.h).
  int headTimeoutMs = 5000;
  // The time a request body may go without a byte arriving, and a reply
  // without the client taking a byte, before the connection is dropped.
  int ioTimeoutMs = 5000;
  // The feedback files (legacy 9800) sent while signed out that the service
  // keeps, in bytes all together; further ones are refused.
  int64_t signedOutFeedbackBytes = 32LL * 1024 * 1024;
  // Hand out a new file identifier for every announcement of a new file
  // (command 100), also for a name announced before and never committed;
  // by default such a name is announced again under its first identifier.
  // Off unless a test asks for it (--new-file-id-per-announcement).
  bool newFileIDPerAnnouncement = false;
  // Answer a folder creation on a taken name with `e` -500 (as some
  // deployments of the service do) instead of -600. Off unless a test asks
  // for it (--folder-name-taken-as-500, setFolderNameTakenAs500()).
  bool folderNameTakenAs500 = false;
  // The announcement of a new file whose whole name is longer than this
  // many bytes is refused with `e` -500, as a deployment with a shorter
  // limit does. The default leaves only the ordinary 255-byte check.
  int maxNameBytes = 255;
};

struct AccountOptions {
  std::string displayName;  // empty: the account name
  int64_t maxQuota = 10LL * 1024 * 1024 * 1024;
  int64_t currentQuota = 0;
  int64_t recycleQuota = 0;
};

// One fault to inject. It matches a request when every non-empty selector
// matches: `command` against the legacy header `t`, `path` against the URL
// path (exact, e.g. "/oauth/access_token" or "/clouddrive"). Admin requests
// never match. The first matching fault with uses left applies; `times` < 0
// means always, otherwise it applies that many times and is then dropped.
//
// What a fault does, in this order:
//   delayMs          waits first (interrupted by stop()).
//   dropConnection   closes the socket without any reply.
//   status / headers / body
//                    when any of them is set the fault answers by itself:
//                    status (0: 200), these headers, body (absent: empty),
//                    e.g. {command "1600", headers {{"e","-200"}}}.
//   garbledBody      the reply's body is replaced by bytes that are no JSON.
//   shortBody        the reply announces its full length, sends half, closes.
// Unless `handleFirst` is set, a fault that drops the connection or answers by
// itself keeps the request from the service (nothing changes); with it the
// service handles the request first and only the reply is lost or replaced.
// Garbled and short bodies always mangle the service's real reply; a fault
// with only a delay delays the real reply.
struct RecordedRequest;

struct Fault {
  std::string command;
  std::string path;
  int status = 0;
  std::map<std::string, std::string> headers;
  int delayMs = 0;
  std::optional<std::string> body;
  bool garbledBody = false;
  bool shortBody = false;
  bool dropConnection = false;
  bool handleFirst = false;
  int times = -1;
  // Matching requests let through untouched before the fault first
  // applies (so skip = 12 answers the 13th), and, when `every` is above 1,
  // between two of its uses (every = 40 answers each 40th after the
  // skipped ones). Requests let through take no use.
  int skip = 0;
  int every = 0;
  // A further selector: the request's form field `c` (or, without one, its
  // raw body) contains this text, e.g. "\"operation\":4".
  std::string bodyContains;
  // A further selector: each of these URL query fields has this value
  // (e.g. {"cmd", "polling"} for the push channel's polls only).
  std::map<std::string, std::string> query;
  // In-process tests only: called on the serving thread once the delay has
  // passed and before the request is handled, with the request as it
  // arrived. What it changes lands while the client waits for this reply.
  std::function<void(const RecordedRequest&)> whileHeld;
};

// One request as it arrived (admin requests are not recorded).
struct RecordedRequest {
  struct Part {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string content;
  };
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> query;    // URL query fields
  std::map<std::string, std::string> form;     // URL-encoded form fields and multipart values
  std::vector<Part> parts;                     // multipart parts (file parts included)
  std::string body;                            // raw body as received
  int status = 0;                              // status answered (0: connection dropped)
  bool truncated = false;                      // the log cut some of its values

  // Header value by case-insensitive name, empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The legacy command number (header `t`), empty when absent.
  std::string command() const { return header("t"); }
};

class LocalService {
 public:
  explicit LocalService(ServiceOptions options = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Opens the store, prepares the TLS material, binds 127.0.0.1 and starts
  // serving. False (with lastError()) when any of it fails; nothing then runs.
  bool start();
  // Stops serving and waits for the listeners to end; idempotent.
  void stop();
  bool isRunning() const;
  std::string lastError() const;

  int httpPort() const;
  int httpsPort() const;             // 0 when HTTPS is off
  std::string baseURL() const;       // "http://127.0.0.1:<http port>"
  std::string httpsBaseURL() const;  // "https://127.0.0.1:<https port>", empty when off
  std::string caCertPath() const;    // PEM of the generated CA, empty when HTTPS is off
  std::string adminToken() const;
  // The MOVARI_* variables a client needs to reach this instance:
  // MOVARI_SERVICE_URL, MOVARI_SERVICE_HTTPS_URL, MOVARI_CA_FILE, and
  // MOVARI_CLIENT_ID / MOVARI_CLIENT_SECRET when a client is configured.
  std::map<std::string, std::string> environment() const;

  // Accounts. addAccount returns the new account identifier, or 0 when the
  // name is taken or empty. The password is kept only as a salted hash.
  int64_t addAccount(const std::string& name, const std::string& password,
                     const AccountOptions& options = {});
  // Account identifier by name, 0 when unknown.
  int64_t accountID(const std::string& name) const;
  bool setPassword(int64_t accountID, const std::string& password);
  bool setQuota(int64_t accountID, int64_t currentQuota, int64_t maxQuota);

  // Tokens of an account: expire (answered as expired from now on) or revoke
  // (answered as invalid). Return the number of tokens changed.
  int expireAccessTokens(int64_t accountID);
  int expireRefreshTokens(int64_t accountID);
  int revokeTokens(int64_t accountID);
  // Moves the service's clock forward (token expiry), without sleeping.
  void advanceTime(int64_t seconds);
  // The service's clock in milliseconds since 1970.
  int64_t nowMs() const;

  // Fault injection (see Fault).
  void addFault(Fault fault);
  void clearFaults();

  // The most recent requests served, oldest first (empty when the log is
  // off); clearRequests() forgets them.
  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // What a secret value (a password, the client secret, a token) is recorded
  // as in requests(): a marker, the same for the same value ("" stays "").
  std::string redacted(const std::string& secret) const;

  // Team spaces. createGroup returns the new space identifier (taken from the
  // account identifiers' sequence), 0 when the owner is unknown or the name
  // empty; the owner is its first member. Joining, leaving and renaming push
  // a type-4 item to the members concerned.
  int64_t createGroup(int64_t ownerID, const std::string& name);
  bool addGroupMember(int64_t spaceID, int64_t accountID);
  bool removeGroupMember(int64_t spaceID, int64_t accountID);
  bool renameGroup(int64_t spaceID, const std::string& name);

  // A message for the account (fetched once by command 4000), announced on
  // its push channel (type 1). Returns the message identifier, 0 on failure.
  int64_t addMessage(int64_t accountID, const std::string& text, const std::string& url,
                     bool isSSO = false);

  // Push channel ("/sub"). pushEvent queues a raw item for every session
  // watching `cid`; spaceChanged is the type-2 item of a space's change;
  // pushCommand makes the next or held poll of `nick`'s sessions answer
  // "conn", "reconn" or "close". Held polls wait at most setPushHoldTime
  // (default 30 s).
  void pushEvent(int64_t cid, int type);
  void spaceChanged(int64_t spaceID);
  void pushCommand(int64_t nick, const std::string& cmd);
  void setPushHoldTime(int ms);
  // Switches ServiceOptions::folderNameTakenAs500 while serving.
  void setFolderNameTakenAs500(bool on);
  int pushSessionCount(int64_t nick) const;
  int heldPollCount() const;
  // What each held poll watches: a test waits for the poll that carries a
  // new set of identifiers before publishing to it.
  std::vector<std::set<int64_t>> heldPollWatches() const;

  // Screen casts (in memory). A receiving screen must exist before a cast
  // connects to it; castOnScreen is the cast it shows (0: none).
  // connectShareViewer marks a desktop share offered by InviteDemo.do as
  // watched (demoDetail.do "status" 1); false when no such stream.
  void addCastScreen(const std::string& listenId);
  void expireCastScreen(const std::string& listenId);
  int64_t castOnScreen(const std::string& listenId) const;
  bool connectShareViewer(const std::string& streamId);

  // People. Accounts are admitted to the network drive (command 28000)
  // unless set otherwise; addRelation puts an account on a relation list
  // (false for an unknown member or oneself); setUserPicture replaces the
  // built-in picture served by "/getPhoto".
  void setNetworkDriveAdmitted(int64_t accountID, bool admitted);
  bool addRelation(int64_t accountID, int32_t relationType, int64_t memberID);
  void setUserPicture(int64_t accountID, std::string bytes);

  // Inbox: sends a package of folders and files of a space (as outbox/create
  // does) to the receivers; the package identifier, 0 when refused.
  int64_t sendPackage(int64_t senderID, int64_t spaceID, const std::vector<int64_t>& folderIDs,
                      const std::vector<int64_t>& fileIDs, const std::vector<int64_t>& receiverIDs,
                      const std::string& note);

  // Album: stores an asset as photo/upload does (a file in "/Album/" of the
  // account's space); the asset identifier, 0 on failure. deletePhoto marks
  // an asset deleted (incremental listings report it with status 1).
  int64_t addPhoto(int64_t accountID, const std::string& name, const std::string& bytes,
                   int64_t captureMs, const std::string& ukey);
  bool deletePhoto(int64_t accountID, int64_t photoID);

  // Backups: a source of the account (its backup space identifier, 0 on
  // failure) and a snapshot of it holding these folders and files.
  struct BackupItem {
    std::string fullName;  // path inside the snapshot, "/docs/a.txt"
    bool isFolder = false;
    int64_t size = 0;
    int64_t version = 1;
  };
  int64_t addBackupSource(int64_t accountID, const std::string& name, const std::string& path,
                          const std::string& computerName = "localhost",
                          const std::string& diskSerial = "VX-DISK");
  int64_t addBackupSnapshot(int64_t accountID, int64_t backupID,
                            const std::vector<BackupItem>& items, const std::string& summary = {});

  // File store. Spaces are an account's identifier (personal) or a team
  // space's. Paths are inside the space: "/a/b/" for folders, "/a/b/c.txt"
  // for files. These change the store as another device would (change
  // events and type-2 push items follow) and return 0 / false on failure.
  int64_t createFolderAt(int64_t spaceID, const std::string& path);  // with missing parents
  // A new file, or a new version of the file at that path.
  int64_t putFileAt(int64_t spaceID, const std::string& path, const std::string& content);
  bool removeAt(int64_t spaceID, const std::string& path);  // a file, or a folder with its content
  bool renameAt(int64_t spaceID, const std::string& path, const std::string& newName);
  // Moves into the folder `toFolder` ("/" for the root).
  bool moveAt(int64_t spaceID, const std::string& path, const std::string& toFolder);
  int64_t fileIDAt(int64_t spaceID, const std::string& path) const;  // committed files only
  int64_t folderIDAt(int64_t spaceID, const std::string& path) const;
  // The committed bytes of a file (version 0: the current one).
  std::optional<std::string> fileContent(int64_t spaceID, int64_t fileID,
                                         int64_t version = 0) const;
  // Entries no call accepts ("..", "a/b", "", overlong names) and a file
  // whose recorded MD5 (`md5`, when not empty) differs from its bytes;
  // parentID 0 is the space root.
  int64_t plantFolder(int64_t spaceID, int64_t parentID, const std::string& name);
  int64_t plantFile(int64_t spaceID, int64_t parentID, const std::string& name,
                    const std::string& extension, const std::string& content,
                    const std::string& md5 = {});
  // Quota of any space in KB (a personal space: same as setQuota).
  bool setSpaceQuota(int64_t spaceID, int64_t currentKB, int64_t maxKB);
  // The space's change version (0: never changed).
  int64_t changeVersion(int64_t spaceID) const;
  // The whole tree of a space for comparisons: every folder path ("/a/",
  // mapped to "") and every committed file path ("/a/b.txt", mapped to its
  // recorded MD5).
  std::map<std::string, std::string> treeOf(int64_t spaceID) const;
  // The versions of the space's files that were announced and neither
  // committed nor dropped, as (file identifier, version) pairs in that order.
  std::vector<std::pair<int64_t, int64_t>> pendingVersions(int64_t spaceID) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace movari::local
