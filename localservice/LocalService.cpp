/*
 * Assembles the local service from its stores, endpoints and HTTP front, and offers the embedding
 * program direct access to the same state. The stores share one database and one clock; requests
 * go from the front to the legacy endpoint, the OpenAPI endpoint, the push hub or the admin
 * handler. start() opens the database and then the listeners. Helpers that need the database open
 * it themselves, so they also work before start(), and those with a result return 0, false or an
 * empty value when that fails.
 */
#include "localservice/LocalService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "localservice/AccountCalls.h"
#include "localservice/AccountStore.h"
#include "localservice/AdminAPI.h"
#include "localservice/AlbumCalls.h"
#include "localservice/BackupCalls.h"
#include "localservice/CastCalls.h"
#include "localservice/CertificateAuthority.h"
#include "localservice/ClientInfoCalls.h"
#include "localservice/ContentWriter.h"
#include "localservice/Crypto.h"
#include "localservice/Database.h"
#include "localservice/FamilyText.h"
#include "localservice/FaultInjector.h"
#include "localservice/FeedbackCalls.h"
#include "localservice/FileFamilies.h"
#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/GroupCalls.h"
#include "localservice/HttpFront.h"
#include "localservice/InboxCalls.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/MessageCalls.h"
#include "localservice/OAuthCalls.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/PeopleCalls.h"
#include "localservice/PushHub.h"
#include "localservice/ReportStore.h"
#include "localservice/RequestLog.h"
#include "localservice/ServiceClock.h"
#include "localservice/ServiceContext.h"
#include "localservice/TokenStore.h"

namespace movari::local {

// Owns every part of the service and wires the parts together in its constructor, which opens
// neither the database nor a port. `self` is still under construction at that time and its impl_
// is not set yet, so nothing run from here may call through it.
struct LocalService::Impl {
  explicit Impl(ServiceOptions o, LocalService& self)
      : options(std::move(o)),
        accounts(db, clock),
        tokens(db, clock),
        reports(db, clock),
        groups(db, clock),
        messages(db, clock),
        people(db, clock),
        inbox(db, clock),
        album(db, clock),
        backups(db, clock),
        files(db, clock, chunks, groups),
        push([this](int64_t nick) { return knownListener(nick); },
             [this](int64_t nick, int64_t cid) { return mayWatch(nick, cid); }),
        context{options, clock, accounts, tokens, reports},
        legacy(context),
        api(context),
        front(log, faults),
        admin(self) {
    registerAccountCalls(legacy, api, context);
    registerClientInfoCalls(legacy, context);
    registerFeedbackCalls(legacy, context);
    registerOAuthCalls(api, context);
    // The initialiser of context covers only its first five members. These pointers follow here,
    // before a request can arrive, because the front is started only by start(). Handlers such as
    // those of the inbox test context.files before using it.
    context.groups = &groups;
    context.push = &push;
    context.files = &files;
    log.setRecordContents(options.recordContents);
    log.setEnabled(options.recordRequests);
    log.setCapacity(options.requestLogCapacity);
    // Bodies are held whole in memory unless streamed: each route takes what
    // its calls need and no more (chunks are up to about 2 MB).
    front.limitBody("/oauth/", "", 64 * 1024);
    front.limitBody("/clouddrive", "", 4 * 1024 * 1024);
    front.limitBody("/clouddrive", "9800", 8 * 1024 * 1024);
    front.limitBody("/api/file/chunkUpload", "", 4 * 1024 * 1024);
    front.limitBody("/api/photo/upload", "", 16 * 1024 * 1024);
    registerFileFamilies(legacy, api, front, context);
    // Every change of a space's tree is a type-2 item on that space's channel.
    files.changes().addListener(
        [this](const ChangeEvent& e) { push.publish(e.spaceID, kPushSpaceChanged); });
    registerGroupCalls(legacy, groups, push);
    registerMessageCalls(legacy, messages);
    registerCastCalls(legacy, api, context, casts, push);
    registerPeopleCalls(legacy, api, front, context, people);
    registerInboxCalls(api, front, context, inbox);
    registerAlbumCalls(api, front, context, album);
    registerBackupCalls(api, backups);
    // Share links are answered by the same endpoint as the "/api/" calls.
    front.routePrefix("/share/", [this](const RecordedRequest& r) { return api.handle(r); });
    front.route("/sub", [this](const RecordedRequest& r) { return push.handle(r); });
    // A network-drive switch tells the account's push channel (type 8).
    front.route("/api/user/plugin", [this](const RecordedRequest& r) {
      // The call runs first, and the push goes out only if its reply reports success, so listeners
      // are not told of a switch that was refused.
      Reply reply = api.handle(r);
      const auto token = r.form.find("access_token");
      // Parsed without exceptions: a reply that is no JSON gives a discarded value, which fails
      // the is_object() test below.
      const auto body = nlohmann::json::parse(reply.body, nullptr, false);
      // A reply without an "error" member reads as -1 and so counts as a failure.
      if (token != r.form.end() && body.is_object() && body.value("error", -1) == 0) {
        // The reply does not name the account, so the token is checked once more to find whose
        // channel to publish on.
        const TokenCheck check = tokens.check(token->second, TokenKind::Access);
        if (check.state == TokenState::Valid) push.publish(check.accountID, kPushNetworkDrive);
      }
      return reply;
    });
    front.route("/clouddrive", [this](const RecordedRequest& r) { return legacy.handle(r); });
    front.routePrefix("/api/", [this](const RecordedRequest& r) { return api.handle(r); });
    front.routePrefix("/oauth/", [this](const RecordedRequest& r) { return api.handle(r); });
    front.setAdminHandler([this](const RecordedRequest& r) { return admin.handle(r); });
  }

  // The order matters: held polls are interrupted so that the front can join its workers, the
  // database is closed once no request can use it, and the temporary folder goes last because the
  // blobs and the TLS files are in it. The error code overload keeps a failed removal from
  // throwing out of the destructor.
  ~Impl() {
    push.interrupt();
    front.stop();
    db.close();
    if (!tempDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tempDir, ec);
    }
  }

  // Push listeners: accounts, and casts as their identifier plus the offset.
  bool knownListener(int64_t nick) const {
    // Casts and accounts share one number range, split at the offset: the offset plus 5 asks
    // whether cast 5 is open, anything lower is looked up as an account id.
    if (nick >= kCastListenerOffset) return casts.isOpen(nick - kCastListenerOffset);
    return accounts.byID(nick).has_value();
  }
  // Besides its own channel, an account watches its team spaces.
  bool mayWatch(int64_t nick, int64_t cid) const {
    // A cast listener is turned away before the membership lookup, since its number is no account
    // id.
    return nick < kCastListenerOffset && groups.isMember(cid, nick);
  }

  // Opens the database once (start() or the first account call).
  bool ensureOpen(std::string& error) {
    // Concurrent first calls wait here, and the later ones find the database already open. start()
    // comes in holding stateMutex, so code holding openMutex must not take stateMutex.
    std::lock_guard lock(openMutex);
    if (opened) return true;
    // The data folder has to exist before the database file can be created in it.
    if (!options.dataDir.empty()) {
      std::string folder;
      if (!prepareFolder(folder, error)) return false;
    }
    const std::string path =
        options.dataDir.empty() ? std::string() : options.dataDir + "/localservice.db";
    if (!db.open(path, error)) return false;
    std::string blobFolder;
    // Gives the same folder as an earlier call: the data dir, or the temporary folder that is made
    // once. The blobs are kept in it even when there is no data dir.
    if (!prepareFolder(blobFolder, error) || !chunks.open(blobFolder + "/blobs", error) ||
        !files.open(error)) {
      // Closing again and leaving `opened` false lets the next call retry from the beginning.
      db.close();
      return false;
    }
    opened = true;
    return true;
  }
  // For helpers that report only success or failure; the error text is dropped and does not reach
  // lastError().
  bool ensureOpen() {
    std::string error;
    return ensureOpen(error);
  }

  // The folder for TLS material: the data dir, or a private temp folder.
  bool prepareFolder(std::string& folder, std::string& error) {
    // With a data dir, creates it along with missing parents and narrows it to the owner (mode
    // 0700). An existing folder is no error, so repeated calls give the same result.
    if (!options.dataDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(options.dataDir, ec);
      if (ec) {
        error = "cannot create " + options.dataDir + ": " + ec.message();
        return false;
      }
      ::chmod(options.dataDir.c_str(), 0700);
      folder = options.dataDir;
      return true;
    }
    // Made once and then reused, so the blobs and the TLS files end up in the same folder.
    if (tempDir.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      // An unset or empty TMPDIR falls back to "/tmp". mkdtemp replaces the six X in place, so
      // afterwards the pattern holds the real folder name.
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/movari-local.XXXXXX";
      if (!::mkdtemp(pattern.data())) {
        error = "cannot create a temp folder";
        return false;
      }
      // Stored only after success, since a non-empty tempDir is what tells the destructor to
      // delete the folder.
      tempDir = pattern;
    }
    folder = tempDir;
    return true;
  }

  // Members are constructed in this order, whatever the initialiser list says, and destroyed in
  // reverse. Options, clock and database come before the stores that refer to them, chunks and
  // groups before files, log and faults before the front. Keep that order when adding a member.
  ServiceOptions options;
  ServiceClock clock;
  Database db;
  AccountStore accounts;
  TokenStore tokens;
  ReportStore reports;
  GroupStore groups;
  MessageStore messages;
  CastStore casts;
  PeopleStore people;
  InboxStore inbox;
  AlbumStore album;
  BackupStore backups;
  ChunkStore chunks;
  FileStore files;
  PushHub push;
  ServiceContext context;
  LegacyEndpoint legacy;
  OpenAPIEndpoint api;
  RequestLog log;
  FaultInjector faults;
  HttpFront front;
  AdminAPI admin;
  CertificateAuthority tls;
  // Empty as long as a data dir is used or no temporary folder has been made.
  std::string tempDir;
  std::string adminToken;

  mutable std::mutex stateMutex;  // guards running and lastError
  bool running = false;
  // Guards `opened`. It is separate from stateMutex because start() calls ensureOpen() while
  // holding that one, and locking a std::mutex twice in one thread is undefined.
  std::mutex openMutex;
  bool opened = false;
  std::string lastError;
};

// Applies the options that belong to single parts, before any request or database call. Nothing is
// opened yet, so a bad folder or a busy port shows up only in start().
LocalService::LocalService(ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options), *this)) {
  // Without a configured token a random one is made, so it differs for each service object;
  // adminToken() hands it out.
  impl_->adminToken =
      impl_->options.adminToken.empty() ? crypto::randomHex(24) : impl_->options.adminToken;
  impl_->tokens.setLifetimes(impl_->options.accessTokenLifetime,
                             impl_->options.refreshTokenLifetime);
  impl_->files.setNewFileIDPerAnnouncement(impl_->options.newFileIDPerAnnouncement);
  impl_->files.setFolderNameTakenAs500(impl_->options.folderNameTakenAs500);
  impl_->files.setMaxNameBytes(impl_->options.maxNameBytes);
}

// Stops serving while impl_ is still complete; the destructor of Impl then closes the database and
// removes the temporary folder.
LocalService::~LocalService() { stop(); }

// Returns true at once when already running. The lock is held to the end, so two concurrent calls
// cannot both start the front. After a failure the service is not running and the reason is in
// lastError().
bool LocalService::start() {
  Impl& d = *impl_;
  std::lock_guard lock(d.stateMutex);
  if (d.running) return true;
  std::string error;
  std::string folder;
  // Writes lastError directly because the lock is already held.
  auto fail = [&](const std::string& message) {
    d.lastError = message;
    return false;
  };
  // The folder is needed here for the TLS files; ensureOpen() asks for it again and gets the same
  // one.
  if (!d.prepareFolder(folder, error)) return fail(error);
  if (!d.ensureOpen(error)) return fail(error);
  HttpFront::Listen listen;
  listen.httpPort = d.options.httpPort;
  listen.httpsPort = d.options.httpsPort;
  listen.https = d.options.enableHttps;
  listen.workerThreads = d.options.workerThreads;
  listen.headTimeoutMs = d.options.headTimeoutMs;
  listen.ioTimeoutMs = d.options.ioTimeoutMs;
  // The certificate files must be ready before the front starts, as it gets only their paths.
  if (listen.https) {
    if (!d.tls.prepare(folder + "/tls", error)) return fail(error);
    listen.certPath = d.tls.serverCertPath();
    listen.keyPath = d.tls.serverKeyPath();
  }
  // The counterpart of the interrupt() in stop(), needed so that a stopped service can be started
  // again. The limit set next is the thread count less 8 but at least 1: 20 threads allow 12 held
  // polls, 4 threads allow 1.
  d.push.reset();
  // Held polls leave room for other requests on the worker threads.
  d.push.setMaxHeld(std::max(1, d.options.workerThreads - 8));
  if (!d.front.start(listen, error)) return fail(error);
  // Set only once the front has started, so isRunning() does not report a service that failed
  // halfway.
  d.running = true;
  d.lastError.clear();
  return true;
}

// Can be called when nothing is running, as the destructor does. The database stays open, so the
// direct helpers keep working and a later start() finds the same data.
void LocalService::stop() {
  Impl& d = *impl_;
  std::lock_guard lock(d.stateMutex);
  d.push.interrupt();  // held polls end before the workers are joined
  d.front.stop();
  d.running = false;
}

bool LocalService::isRunning() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->running;
}

std::string LocalService::lastError() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->lastError;
}

int LocalService::httpPort() const { return impl_->front.httpPort(); }
int LocalService::httpsPort() const { return impl_->front.httpsPort(); }

std::string LocalService::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(httpPort());
}

std::string LocalService::httpsBaseURL() const {
  // Port 0 stands for no HTTPS listener and gives an empty string.
  return httpsPort() ? "https://127.0.0.1:" + std::to_string(httpsPort()) : std::string();
}

std::string LocalService::caCertPath() const {
  // Goes by the option alone and not by whether the service is running.
  return impl_->options.enableHttps ? impl_->tls.caCertPath() : std::string();
}

std::string LocalService::adminToken() const { return impl_->adminToken; }

// The variables a client process needs to reach this service. The HTTPS address and the CA file
// come only with an HTTPS listener, the client id and secret only when an id is configured. Ports
// are read from the front, so call this after start().
std::map<std::string, std::string> LocalService::environment() const {
  std::map<std::string, std::string> env;
  env["MOVARI_SERVICE_URL"] = baseURL();
  if (httpsPort()) {
    env["MOVARI_SERVICE_HTTPS_URL"] = httpsBaseURL();
    env["MOVARI_CA_FILE"] = caCertPath();
  }
  if (!impl_->options.clientID.empty()) {
    env["MOVARI_CLIENT_ID"] = impl_->options.clientID;
    env["MOVARI_CLIENT_SECRET"] = impl_->options.clientSecret;
  }
  return env;
}

// Returns the new account's id, or 0 when the database cannot be opened.
int64_t LocalService::addAccount(const std::string& name, const std::string& password,
                                 const AccountOptions& options) {
  if (!impl_->ensureOpen()) return 0;
  return impl_->accounts.add(name, password, options.displayName, options.maxQuota,
                             options.currentQuota, options.recycleQuota);
}

// Const, yet it may open the database on first use: the constness of this object does not extend
// to what impl_ points to. The other const lookups below rely on the same.
int64_t LocalService::accountID(const std::string& name) const {
  if (!impl_->ensureOpen()) return 0;
  auto a = impl_->accounts.byName(name);
  return a ? a->id : 0;
}

bool LocalService::setPassword(int64_t accountID, const std::string& password) {
  return impl_->ensureOpen() && impl_->accounts.setPassword(accountID, password);
}

bool LocalService::setQuota(int64_t accountID, int64_t currentQuota, int64_t maxQuota) {
  return impl_->ensureOpen() && impl_->accounts.setQuota(accountID, currentQuota, maxQuota);
}

// Returns the number the token store reports, and 0 also when the database cannot be opened. Only
// access tokens are addressed, so a client's refresh tokens are left as they are.
int LocalService::expireAccessTokens(int64_t accountID) {
  return impl_->ensureOpen() ? impl_->tokens.expire(accountID, TokenKind::Access) : 0;
}

int LocalService::expireRefreshTokens(int64_t accountID) {
  return impl_->ensureOpen() ? impl_->tokens.expire(accountID, TokenKind::Refresh) : 0;
}

int LocalService::revokeTokens(int64_t accountID) {
  return impl_->ensureOpen() ? impl_->tokens.revokeAll(accountID) : 0;
}

// Moves the one clock that all stores share, so times recorded afterwards, such as a package's
// send time, move along with it.
void LocalService::advanceTime(int64_t seconds) { impl_->clock.advance(seconds); }
int64_t LocalService::nowMs() const { return impl_->clock.nowMs(); }

void LocalService::addFault(Fault fault) { impl_->faults.add(std::move(fault)); }
void LocalService::clearFaults() { impl_->faults.clear(); }

std::vector<RecordedRequest> LocalService::requests() const { return impl_->log.all(); }
void LocalService::clearRequests() { impl_->log.clear(); }
std::string LocalService::redacted(const std::string& secret) const {
  return impl_->log.redacted(secret);
}

int64_t LocalService::createGroup(int64_t ownerID, const std::string& name) {
  if (!impl_->ensureOpen()) return 0;
  const int64_t id = impl_->groups.create(ownerID, name);
  // Published only for a group that was really created, on the owner's own channel.
  if (id != 0) impl_->push.publish(ownerID, kPushTeamSpaces);
  return id;
}

bool LocalService::addGroupMember(int64_t spaceID, int64_t accountID) {
  // The short circuit keeps the database from being touched before it is open, and a refused
  // change publishes nothing. removeGroupMember() and renameGroup() follow the same pattern.
  if (!impl_->ensureOpen() || !impl_->groups.addMember(spaceID, accountID)) return false;
  impl_->push.publish(accountID, kPushTeamSpaces);
  return true;
}

bool LocalService::removeGroupMember(int64_t spaceID, int64_t accountID) {
  if (!impl_->ensureOpen() || !impl_->groups.removeMember(spaceID, accountID)) return false;
  // Goes to the account's own channel, because someone who has just lost membership may no longer
  // watch the space's channel.
  impl_->push.publish(accountID, kPushTeamSpaces);
  return true;
}

bool LocalService::renameGroup(int64_t spaceID, const std::string& name) {
  if (!impl_->ensureOpen() || !impl_->groups.rename(spaceID, name)) return false;
  // A new name concerns the whole space, so the notice goes through notifyMembers() and not to a
  // single account.
  notifyMembers(impl_->groups, impl_->push, spaceID);
  return true;
}

int64_t LocalService::addMessage(int64_t accountID, const std::string& text, const std::string& url,
                                 bool isSSO) {
  // The account is checked first, so no message is stored for an id that does not exist.
  if (!impl_->ensureOpen() || !impl_->accounts.byID(accountID)) return 0;
  const int64_t id = impl_->messages.add(accountID, text, url, isSSO);
  if (id != 0) impl_->push.publish(accountID, kPushNewMessage);
  return id;
}

void LocalService::pushEvent(int64_t cid, int type) { impl_->push.publish(cid, type); }
// Sends the same event as the change listener set up in Impl, but without any change to the
// space's tree.
void LocalService::spaceChanged(int64_t spaceID) {
  impl_->push.publish(spaceID, kPushSpaceChanged);
}
void LocalService::pushCommand(int64_t nick, const std::string& cmd) {
  impl_->push.command(nick, cmd);
}
void LocalService::setPushHoldTime(int ms) { impl_->push.setHoldMs(ms); }

// Changes at run time what the constructor took from the options.
void LocalService::setFolderNameTakenAs500(bool on) { impl_->files.setFolderNameTakenAs500(on); }
int LocalService::pushSessionCount(int64_t nick) const { return impl_->push.sessionCount(nick); }
int LocalService::heldPollCount() const { return impl_->push.heldCount(); }
std::vector<std::set<int64_t>> LocalService::heldPollWatches() const {
  return impl_->push.heldWatches();
}

// The cast helpers do not open the database, since the cast store is built without one.
void LocalService::addCastScreen(const std::string& listenId) { impl_->casts.addScreen(listenId); }
void LocalService::expireCastScreen(const std::string& listenId) {
  impl_->casts.expireScreen(listenId);
}
int64_t LocalService::castOnScreen(const std::string& listenId) const {
  return impl_->casts.screenCast(listenId);
}
bool LocalService::connectShareViewer(const std::string& streamId) {
  return impl_->casts.viewerConnected(streamId);
}

void LocalService::setNetworkDriveAdmitted(int64_t accountID, bool admitted) {
  // Has no result, so a database that cannot be opened leaves the setting unchanged without
  // notice.
  if (impl_->ensureOpen()) impl_->people.setNetworkDriveAdmitted(accountID, admitted);
}
bool LocalService::addRelation(int64_t accountID, int32_t relationType, int64_t memberID) {
  return impl_->ensureOpen() && impl_->people.addRelation(accountID, relationType, memberID);
}
void LocalService::setUserPicture(int64_t accountID, std::string bytes) {
  impl_->people.setPicture(accountID, std::move(bytes));
}

// Runs the same checks as the outbox/create call, so the sender needs access to the space and
// every receiver must exist. The refusal code is reduced to 0.
int64_t LocalService::sendPackage(int64_t senderID, int64_t spaceID,
                                  const std::vector<int64_t>& folderIDs,
                                  const std::vector<int64_t>& fileIDs,
                                  const std::vector<int64_t>& receiverIDs,
                                  const std::string& note) {
  if (!impl_->ensureOpen()) return 0;
  int64_t id = 0;
  // The qualified name is needed because the member function of the same name hides the free one.
  // Feedback is fixed at 0.
  const int code = movari::local::sendPackage(impl_->context, impl_->inbox, senderID, spaceID,
                                              folderIDs, fileIDs, receiverIDs, note, 0, id);
  return code == 0 ? id : 0;
}

int64_t LocalService::addPhoto(int64_t accountID, const std::string& name, const std::string& bytes,
                               int64_t captureMs, const std::string& ukey) {
  if (!impl_->ensureOpen()) return 0;
  PhotoRecord photo;
  // storePhoto() fills `photo`, whose id is used only when the returned code is 0.
  return storePhoto(impl_->context, impl_->album, accountID, name, bytes, captureMs, ukey, photo) ==
                 0
             ? photo.id
             : 0;
}

bool LocalService::deletePhoto(int64_t accountID, int64_t photoID) {
  return impl_->ensureOpen() && impl_->album.markDeleted(accountID, photoID);
}

int64_t LocalService::addBackupSource(int64_t accountID, const std::string& name,
                                      const std::string& path, const std::string& computerName,
                                      const std::string& diskSerial) {
  // Refuses an unknown account, so no source is created without an owner.
  if (!impl_->ensureOpen() || !impl_->accounts.byID(accountID)) return 0;
  BackupSourceRecord b;
  b.accountID = accountID;
  // Name and path are stored percent-encoded, the computer name and disk serial as given. A reader
  // of the record has to treat the two pairs differently.
  b.name = percentEncode(name);
  b.path = percentEncode(path);
  b.computerName = computerName;
  b.diskSerial = diskSerial;
  return impl_->backups.create(b);
}

int64_t LocalService::addBackupSnapshot(int64_t accountID, int64_t backupID,
                                        const std::vector<BackupItem>& items,
                                        const std::string& summary) {
  if (!impl_->ensureOpen()) return 0;
  std::vector<BackupResource> resources;
  for (const BackupItem& i : items) {
    // The short name is what follows the last slash: "docs/a.txt" gives "a.txt", and a name
    // without a slash is used whole.
    const size_t slash = i.fullName.find_last_of('/');
    resources.push_back({i.isFolder ? 1 : 0, 0,
                         slash == std::string::npos ? i.fullName : i.fullName.substr(slash + 1),
                         i.fullName, i.version, i.size});
  }
  return impl_->backups.addSnapshot(accountID, backupID, resources, summary);
}

// Folders missing along the path are created. Any status other than OK is reported as 0, so the
// reason is lost to the caller.
int64_t LocalService::createFolderAt(int64_t spaceID, const std::string& path) {
  int64_t id = 0;
  if (!impl_->ensureOpen() || impl_->files.ensureFolderPath(spaceID, path, id) != FsStatus::OK) {
    return 0;
  }
  return id;
}

// Stores content through the upload steps of the file store: resolve the folder, begin the upload,
// write the bytes, finish. Returns the file id, or 0 if any step fails; folders created on the way
// remain.
int64_t LocalService::putFileAt(int64_t spaceID, const std::string& path,
                                const std::string& content) {
  if (!impl_->ensureOpen()) return 0;
  FileStore& files = impl_->files;
  // "/a/b.txt" splits into the folder path "/a/", with its slash kept, and the file name "b.txt".
  // A path without a slash names no folder and is refused.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  int64_t parent = 0;
  if (files.ensureFolderPath(spaceID, path.substr(0, slash + 1), parent) != FsStatus::OK) return 0;
  std::string name, extension;
  wire::splitName(path.substr(slash + 1), name, extension);
  FileStore::Upload upload;
  if (files.beginUpload(spaceID, parent, name, extension, 0, -1, true, upload) != FsStatus::OK) {
    return 0;
  }
  ContentWriter writer(files, upload);
  // finish() is reached only if all bytes were accepted, and the id is returned only if it
  // succeeds.
  if (!writer.add(content.data(), content.size()) || writer.finish() != FsStatus::OK) return 0;
  return upload.fileID;
}

// Looks for a file first and for a folder only if there is none; a path that names neither gives
// false. renameAt() and moveAt() use the same order.
bool LocalService::removeAt(int64_t spaceID, const std::string& path) {
  if (!impl_->ensureOpen()) return false;
  FileStore& files = impl_->files;
  if (auto f = files.fileByPath(spaceID, path)) {
    return files.deleteFile(spaceID, f->id, 0) == FsStatus::OK;
  }
  auto d = files.folderByPath(spaceID, path);
  return d && files.deleteFolder(spaceID, d->id) == FsStatus::OK;
}

bool LocalService::renameAt(int64_t spaceID, const std::string& path, const std::string& newName) {
  if (!impl_->ensureOpen()) return false;
  FileStore& files = impl_->files;
  if (auto f = files.fileByPath(spaceID, path)) {
    std::string name, extension;
    // Only a file's new name is split into name and extension; a folder's is passed on whole, so a
    // dot in it has no special meaning.
    wire::splitName(newName, name, extension);
    return files.renameFile(spaceID, f->id, name, extension) == FsStatus::OK;
  }
  auto d = files.folderByPath(spaceID, path);
  return d && files.renameFolder(spaceID, d->id, newName) == FsStatus::OK;
}

// The target is resolved before the source. "/" or an empty string means the root, id 0. Any other
// target must already exist: unlike putFileAt(), this creates no folders.
bool LocalService::moveAt(int64_t spaceID, const std::string& path, const std::string& toFolder) {
  if (!impl_->ensureOpen()) return false;
  FileStore& files = impl_->files;
  int64_t target = 0;
  if (toFolder != "/" && !toFolder.empty()) {
    auto t = files.folderByPath(spaceID, toFolder);
    if (!t) return false;
    target = t->id;
  }
  if (auto f = files.fileByPath(spaceID, path)) {
    return files.moveFile(spaceID, f->id, target) == FsStatus::OK;
  }
  auto d = files.folderByPath(spaceID, path);
  return d && files.moveFolder(spaceID, d->id, target) == FsStatus::OK;
}

int64_t LocalService::fileIDAt(int64_t spaceID, const std::string& path) const {
  if (!impl_->ensureOpen()) return 0;
  auto f = impl_->files.fileByPath(spaceID, path);
  return f ? f->id : 0;
}

int64_t LocalService::folderIDAt(int64_t spaceID, const std::string& path) const {
  if (!impl_->ensureOpen()) return 0;
  auto f = impl_->files.folderByPath(spaceID, path);
  return f ? f->id : 0;
}

// Empty when the database cannot be opened; otherwise the file store's answer is passed on as it
// is.
std::optional<std::string> LocalService::fileContent(int64_t spaceID, int64_t fileID,
                                                     int64_t version) const {
  if (!impl_->ensureOpen()) return std::nullopt;
  return impl_->files.readContent(spaceID, fileID, version);
}

int64_t LocalService::plantFolder(int64_t spaceID, int64_t parentID, const std::string& name) {
  return impl_->ensureOpen() ? impl_->files.plantFolder(spaceID, parentID, name) : 0;
}

// The checksum is taken from the caller and handed on with the content; it is not computed or
// compared here.
int64_t LocalService::plantFile(int64_t spaceID, int64_t parentID, const std::string& name,
                                const std::string& extension, const std::string& content,
                                const std::string& md5) {
  if (!impl_->ensureOpen()) return 0;
  return impl_->files.plantFile(spaceID, parentID, name, extension, content, md5);
}

bool LocalService::setSpaceQuota(int64_t spaceID, int64_t currentKB, int64_t maxKB) {
  return impl_->ensureOpen() && impl_->files.setQuota(spaceID, currentKB, maxKB) == FsStatus::OK;
}

// Maps each path to the file's md5, or to an empty string for a folder. The map is sorted by path,
// so two spaces can be compared with ==, whatever order their entries were made in.
std::map<std::string, std::string> LocalService::treeOf(int64_t spaceID) const {
  std::map<std::string, std::string> tree;
  if (!impl_->ensureOpen()) return tree;
  FileStore& files = impl_->files;
  for (const auto& f : files.allFolders(spaceID)) tree[files.folderPath(spaceID, f.id)] = "";
  for (const auto& f : files.allFiles(spaceID)) tree[files.filePath(f)] = f.md5;
  return tree;
}

std::vector<std::pair<int64_t, int64_t>> LocalService::pendingVersions(int64_t spaceID) const {
  if (!impl_->ensureOpen()) return {};
  return impl_->files.pendingVersions(spaceID);
}

// 0 stands for a database that could not be opened.
int64_t LocalService::changeVersion(int64_t spaceID) const {
  return impl_->ensureOpen() ? impl_->files.changes().changeVersion(spaceID) : 0;
}

}  // namespace movari::local
