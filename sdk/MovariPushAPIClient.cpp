#include "sdk/MovariPushAPIClient.h"

#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/records/RecordJson.h"
#include "sdk/HttpTransferThread.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/PushWire.h"

namespace vx {

namespace {

// Item types on the listener's own channel.
constexpr int64_t kItemNewMessage = 1;
constexpr int64_t kItemOwnSpace = 2;
constexpr int64_t kItemTeamSpaces = 4;
constexpr int64_t kItemNetworkDrive = 8;
constexpr int64_t kItemCast = 256;

void cancelSilently(const std::shared_ptr<HttpRequest>& request) {
  if (request) request->clearDelegatesAndCancel();
}

}  // namespace

MovariPushAPIClient::MovariPushAPIClient(MovariAPIClient& api, std::string pushURL,
                                         DispatchQueue& queue, Clock& clock)
    : api_(api),
      pushURL_(std::move(pushURL)),
      queue_(queue),
      clock_(clock),
      transfers_(std::make_unique<HttpTransferThread>()),
      alive_(std::make_shared<int>(0)) {}

MovariPushAPIClient::~MovariPushAPIClient() {
  std::shared_ptr<HttpRequest> request;
  {
    std::lock_guard lock(mutex_);
    request = clearAllLocked();
  }
  cancelSilently(request);
  alive_.reset();
  transfers_.reset();
}

MovariPushAPIClient& MovariPushAPIClient::sharedClient() {
  // Lives as long as the process, like the API client it uses.
  static MovariPushAPIClient* client = new MovariPushAPIClient(
      MovariAPIClient::sharedClient(), MovariAPIClient::sharedClient().config().pushURL,
      MainQueue::shared());
  return *client;
}

MovariPushAPIClient& MovariPushAPIClient::desktopClient() {
  static MovariPushAPIClient* client = new MovariPushAPIClient(
      MovariAPIClient::sharedClient(), MovariAPIClient::sharedClient().config().pushURL,
      MainQueue::shared());
  return *client;
}

// ---- Field readers and callbacks ----

int64_t MovariPushAPIClient::userID() const {
  std::lock_guard lock(mutex_);
  return userID_;
}

std::vector<int64_t> MovariPushAPIClient::targetUserIDs() const {
  std::lock_guard lock(mutex_);
  return targetUserIDs_;
}

std::string MovariPushAPIClient::cidString() const {
  std::lock_guard lock(mutex_);
  return cidString_;
}

nlohmann::json MovariPushAPIClient::sidNumber() const {
  std::lock_guard lock(mutex_);
  return sidNumber_;
}

int32_t MovariPushAPIClient::curStatus() const {
  std::lock_guard lock(mutex_);
  return curStatus_;
}

int64_t MovariPushAPIClient::networkRetryTimes() const {
  std::lock_guard lock(mutex_);
  return networkRetryTimes_;
}

std::shared_ptr<HttpRequest> MovariPushAPIClient::curRequest() const {
  std::lock_guard lock(mutex_);
  return curRequest_;
}

int MovariPushAPIClient::quickReplies() const {
  std::lock_guard lock(mutex_);
  return quickReplies_;
}

void MovariPushAPIClient::setCompletionBlock(CompletionBlock block) {
  std::lock_guard lock(mutex_);
  completionBlock_ = std::move(block);
}

void MovariPushAPIClient::setDemoCompletionBlock(DemoCompletionBlock block) {
  std::lock_guard lock(mutex_);
  demoCompletionBlock_ = std::move(block);
}

void MovariPushAPIClient::setWaits(const Waits& waits) {
  std::lock_guard lock(mutex_);
  waits_ = waits;
}

void MovariPushAPIClient::setFailedBlock(FailedBlock block) {
  std::lock_guard lock(mutex_);
  failedBlock_ = std::move(block);
}

void MovariPushAPIClient::setGapBlock(GapBlock block) {
  std::lock_guard lock(mutex_);
  gapBlock_ = std::move(block);
}

// ---- Listening runs ----

std::shared_ptr<HttpRequest> MovariPushAPIClient::withdrawCurrentLocked() {
  ++generation_;
  return std::exchange(curRequest_, nullptr);
}

std::shared_ptr<HttpRequest> MovariPushAPIClient::clearAllLocked() {
  auto request = withdrawCurrentLocked();
  userID_ = 0;
  sidNumber_ = 0;
  networkRetryTimes_ = 0;
  targetUserIDs_.clear();
  gapPending_ = false;
  lastGapReportAt_.reset();
  heldSinceGapReport_ = false;
  gapKeptBack_ = false;
  ++gapReportEpoch_;
  return request;
}

void MovariPushAPIClient::constructCIDStringLocked() {
  cidString_.clear();
  for (size_t i = 0; i < targetUserIDs_.size(); ++i) {
    if (i) cidString_ += ",";
    cidString_ += std::to_string(targetUserIDs_[i]);
  }
}

void MovariPushAPIClient::initWithUserID(int64_t userID,
                                         const std::optional<std::vector<int64_t>>& targets) {
  std::shared_ptr<HttpRequest> old;
  {
    std::lock_guard lock(mutex_);
    old = clearAllLocked();
    userID_ = userID;
    if (targets) targetUserIDs_ = *targets;
    targetUserIDs_.push_back(userID);
    curStatus_ = kStatusConnect;
    constructCIDStringLocked();
  }
  cancelSilently(old);
  VXLogInfo("push listen as %lld", userID);
  startListen();
}

void MovariPushAPIClient::addConn(int64_t targetUserID) {
  std::shared_ptr<HttpRequest> old;
  {
    std::lock_guard lock(mutex_);
    // Outside a run (stopped, or not started yet) there is no one to listen
    // as: the next run names the spaces it watches.
    if (userID_ == 0) return;
    old = withdrawCurrentLocked();
    // A poll withdrawn now may have been answered already: its items are
    // gone from the service's queue and will never be read.
    if (old && curStatus_ == kStatusPoll) gapPending_ = true;
    targetUserIDs_.push_back(targetUserID);
    constructCIDStringLocked();
  }
  cancelSilently(old);
  startListen();
}

void MovariPushAPIClient::removeConn(int64_t targetUserID) {
  std::shared_ptr<HttpRequest> old;
  {
    std::lock_guard lock(mutex_);
    if (userID_ == 0) return;  // outside a run, as in addConn
    old = withdrawCurrentLocked();
    if (old && curStatus_ == kStatusPoll) gapPending_ = true;
    std::erase(targetUserIDs_, targetUserID);
    constructCIDStringLocked();
  }
  cancelSilently(old);
  startListen();
}

void MovariPushAPIClient::stopListen() {
  std::shared_ptr<HttpRequest> old;
  {
    std::lock_guard lock(mutex_);
    old = clearAllLocked();
  }
  cancelSilently(old);
}

void MovariPushAPIClient::startListen() {
  switch (curStatus()) {
    case kStatusConnect:
      conn();
      break;
    case kStatusPoll:
      polling();
      break;
    case kStatusReconnect:
      reconn();
      break;
    case kStatusClosed:
      close();
      break;
    default:
      break;
  }
}

void MovariPushAPIClient::conn() {
  auto request = std::make_shared<HttpRequest>(push::connURL(pushURL_, userID()));
  request->setRequestMethod("GET");
  api_.setupRequest(*request);
  request->setTimeout(kConnTimeout);
  // A conn that met a pooled connection the service was just closing would
  // otherwise end the run through the failed block; a second copy only
  // opens another session, which the service drops unused.
  request->setMaySendAgain(true);
  start(std::move(request), Kind::Conn);
}

void MovariPushAPIClient::polling() {
  std::string url;
  bool afterGap = false;
  {
    std::lock_guard lock(mutex_);
    url = push::pollURL(pushURL_, userID_, push::sidText(sidNumber_), cidString_);
    afterGap = std::exchange(gapPending_, false);
  }
  auto request = std::make_shared<HttpRequest>(url);
  request->setRequestMethod("GET");
  api_.setupRequest(*request);
  request->setTimeout(kPollingTimeout);
  start(std::move(request), Kind::Polling);
  // Listening again, on a new session or after a poll whose items may be
  // lost (it failed, or was withdrawn after the service answered it).
  if (afterGap) {
    gapEnded();
  } else {
    stillListening(false);
  }
}

void MovariPushAPIClient::reconn() {
  {
    std::lock_guard lock(mutex_);
    sidNumber_ = 0;
    curStatus_ = kStatusConnect;
  }
  conn();
}

void MovariPushAPIClient::close() {
  std::lock_guard lock(mutex_);
  curStatus_ = kStatusClosed;
}

void MovariPushAPIClient::start(std::shared_ptr<HttpRequest> request, Kind kind) {
  std::shared_ptr<HttpRequest> replaced;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    replaced = std::exchange(curRequest_, request);
    requestStartedAt_ = clock_.now();
  }
  // At most one request is tracked; one still running would otherwise go on
  // untracked and start a second loop when it ends.
  cancelSilently(replaced);
  std::weak_ptr<int> alive = alive_;
  DispatchQueue* queue = &queue_;
  transfers_->start(request,
                    [this, alive, queue, request, kind](HttpError error, HttpResponse&& response) {
                      auto reply = std::make_shared<HttpResponse>(std::move(response));
                      queue->async([this, alive, request, kind, error, reply] {
                        if (alive.expired() || request->delegatesCleared()) return;
                        onFinished(request, kind, error, *reply);
                      });
                    });
}

void MovariPushAPIClient::onFinished(const std::shared_ptr<HttpRequest>& request, Kind kind,
                                     HttpError error, const HttpResponse& response) {
  {
    std::lock_guard lock(mutex_);
    // Only the tracked request may move the run on.
    if (curRequest_ != request) return;
    curRequest_.reset();
  }
  if (kind == Kind::Conn) {
    onConnFinished(error, response);
  } else {
    onPollingFinished(error, response);
  }
}

void MovariPushAPIClient::runFailedBlock() {
  FailedBlock block;
  {
    std::lock_guard lock(mutex_);
    block = failedBlock_;
    // The run is given up: the owner starts a new one, which reports its
    // first session anyway, so a gap kept back is not reported on its own.
    gapKeptBack_ = false;
    ++gapReportEpoch_;
  }
  if (block) block();
}

void MovariPushAPIClient::reportGap() {
  std::weak_ptr<int> alive = alive_;
  queue_.async([this, alive] {
    if (alive.expired()) return;
    GapBlock block;
    std::vector<int64_t> watched;
    {
      // Read when it runs: an owner that withdrew its block meanwhile is
      // not called, and the identifiers are those watched now.
      std::lock_guard lock(mutex_);
      block = gapBlock_;
      watched = targetUserIDs_;
    }
    if (block && !watched.empty()) block(watched);
  });
}

void MovariPushAPIClient::noteGapReportLocked() {
  lastGapReportAt_ = clock_.now();
  heldSinceGapReport_ = false;
  gapKeptBack_ = false;
  ++gapReportEpoch_;
}

bool MovariPushAPIClient::gapReportDueLocked() const {
  return !lastGapReportAt_ || heldSinceGapReport_ ||
         clock_.now() - *lastGapReportAt_ >= waits_.maxBackoff;
}

void MovariPushAPIClient::gapEnded() {
  bool report = false;
  bool firstKeptBack = false;
  std::chrono::milliseconds dueIn{0};
  std::chrono::milliseconds longest{0};
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    longest = waits_.maxBackoff;
    if (gapReportDueLocked()) {
      noteGapReportLocked();
      report = true;
    } else {
      // A service that ends each session just after kQuickReply escapes the
      // back-off; without this every reconnect would have the owner look at
      // every space, a few times a minute for as long as it lasts.
      firstKeptBack = !std::exchange(gapKeptBack_, true);
      dueIn =
          std::chrono::ceil<std::chrono::milliseconds>(*lastGapReportAt_ + longest - clock_.now());
      epoch = gapReportEpoch_;
    }
  }
  if (report) {
    reportGap();
  } else if (firstKeptBack) {
    VXLogInfo(
        "push channel had another gap within %lld s of the last look at every space: the next "
        "look waits for a poll held normally or for that time to pass",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(longest).count()));
    // A poll the service holds normally may last nearly a minute, and
    // nothing else happens while it is held: without a timer of its own,
    // a change lost in the gap could wait that long again past the minute.
    std::weak_ptr<int> alive = alive_;
    queue_.after(std::max(dueIn, std::chrono::milliseconds(1)), [this, alive, epoch] {
      if (alive.expired()) return;
      keptBackGapDue(epoch);
    });
  }
}

void MovariPushAPIClient::keptBackGapDue(uint64_t epoch) {
  {
    std::lock_guard lock(mutex_);
    // Reported meanwhile, or the run was stopped or started again.
    if (epoch != gapReportEpoch_ || !gapKeptBack_) return;
    // The gap kept back ended when it was kept back: a look now covers it,
    // whether or not a poll listens at this moment. A gap that is open now
    // is reported once it ends, a minute from now at the earliest.
    noteGapReportLocked();
  }
  reportGap();
}

void MovariPushAPIClient::stillListening(bool held) {
  {
    std::lock_guard lock(mutex_);
    if (held) heldSinceGapReport_ = true;
    if (!gapKeptBack_ || !gapReportDueLocked()) return;
    // The session listens, so a look now covers all that the gap lost.
    noteGapReportLocked();
  }
  reportGap();
}

void MovariPushAPIClient::listeningEnds() {
  {
    std::lock_guard lock(mutex_);
    if (!gapKeptBack_) return;
    noteGapReportLocked();
  }
  // Nothing will report it later: the gap is looked at now, once.
  reportGap();
}

void MovariPushAPIClient::onConnFinished(HttpError error, const HttpResponse& response) {
  if (error != HttpError::None || parseResponse(response) != kQVSuccess) {
    VXLogError("push conn failed");
    runFailedBlock();
    return;
  }
  std::optional<nlohmann::json> reply = push::parseReply(response.body);
  nlohmann::json sid = reply && reply->contains("sid") ? (*reply)["sid"] : nlohmann::json();
  if (!push::sidInRange(sid)) {
    // No connection can be named by it: a refused conn.
    VXLogError("push conn reply with an unusable sid");
    runFailedBlock();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sidNumber_ = std::move(sid);
    curStatus_ = kStatusPoll;
    // A new session: whatever was published before it existed, or for a
    // session we left, reaches no poll of ours. Its first poll reports it.
    gapPending_ = true;
  }
  polling();
}

void MovariPushAPIClient::onPollingFinished(HttpError error, const HttpResponse& response) {
  const bool quick = answeredQuickly();
  if (error != HttpError::None || parseResponse(response) != kQVSuccess) {
    int64_t failures = 0;
    {
      std::lock_guard lock(mutex_);
      failures = ++networkRetryTimes_;
      // The service may have answered this poll: its items are lost.
      gapPending_ = true;
    }
    if (failures <= kPushServiceRetryTimes) {
      VXLogInfo("push poll failed %lld time(s), polling again", failures);
      after(backoffAfterReply(quick, "a failed poll"), &MovariPushAPIClient::polling);
    } else {
      VXLogError("push poll failed %lld times in a row, giving up", failures);
      runFailedBlock();
    }
    return;
  }
  {
    std::lock_guard lock(mutex_);
    networkRetryTimes_ = 0;
  }
  std::optional<nlohmann::json> reply = push::parseReply(response.body);
  if (!reply) {
    VXLogError("push reply unreadable, listening stops");
    listeningEnds();
    return;
  }
  std::string cmd;
  records::readText(*reply, "cmd", cmd);
  if (cmd == push::kPollingString) {
    onPollingReply(*reply, quick);
  } else if (cmd == push::kConnString) {
    after(backoffAfterReply(quick, "\"conn\""), &MovariPushAPIClient::conn);
  } else if (cmd == push::kReconnString) {
    const auto wait = backoffAfterReply(quick, "\"reconn\"");
    {
      // The old connection is gone whether or not the new one waits.
      std::lock_guard lock(mutex_);
      sidNumber_ = 0;
      curStatus_ = kStatusConnect;
    }
    after(wait, &MovariPushAPIClient::conn);
  } else if (cmd == push::kCloseString) {
    close();
    listeningEnds();
  } else {
    VXLogError("push command %@ unknown, listening stops", cmd);
    listeningEnds();
  }
}

void MovariPushAPIClient::onPollingReply(const nlohmann::json& reply, bool quick) {
  stillListening(!quick);
  auto data = reply.find("data");
  if (data == reply.end() || data->is_null()) {
    // The hold ran out (or the service answered at once, for nothing).
    after(backoffAfterReply(quick, "an empty reply"), &MovariPushAPIClient::polling);
    return;
  }
  const bool carriesItems = data->is_array() && !data->empty();
  std::chrono::milliseconds wait;
  {
    std::lock_guard lock(mutex_);
    wait = waits_.repoll;
  }
  if (carriesItems) {
    endQuickRow();
  } else {
    wait = std::max(wait, backoffAfterReply(quick, "an empty reply"));
  }
  bool newMessage = false;
  bool teamSpaces = false;
  bool networkDrive = false;
  std::vector<int64_t> changed;
  if (data->is_array()) {
    for (const auto& item : *data) {
      int64_t cid = 0;
      int64_t type = 0;
      records::readInteger(item, "cid", cid);
      records::readInteger(item, "type", type);
      int64_t self = 0;
      CompletionBlock completion;
      DemoCompletionBlock demoCompletion;
      {
        std::lock_guard lock(mutex_);
        self = userID_;
        completion = completionBlock_;
        demoCompletion = demoCompletionBlock_;
      }
      if (cid != self) {
        changed.push_back(cid);
      } else if (type == kItemNewMessage) {
        newMessage = true;
      } else if (type == kItemOwnSpace) {
        changed.push_back(self);
      } else if (type == kItemTeamSpaces) {
        teamSpaces = true;
      } else if (type == kItemNetworkDrive) {
        networkDrive = true;
      } else if (type == kItemCast) {
        std::string content;
        records::readText(item, "content", content);
        Demo demo = push::demoFromCastContent(content);
        if (demoCompletion) demoCompletion(demo);
      }
      if (completion) completion(newMessage, teamSpaces, networkDrive, changed);
    }
  }
  after(wait, &MovariPushAPIClient::polling);
}

bool MovariPushAPIClient::answeredQuickly() const {
  std::lock_guard lock(mutex_);
  return clock_.now() - requestStartedAt_ < kQuickReply;
}

void MovariPushAPIClient::endQuickRow() {
  bool wasBackingOff = false;
  {
    std::lock_guard lock(mutex_);
    quickReplies_ = 0;
    wasBackingOff = std::exchange(backingOff_, false);
  }
  if (wasBackingOff) VXLogInfo("push service holds polls again, no more waiting between them");
}

std::chrono::milliseconds MovariPushAPIClient::backoffAfterReply(bool quick, const char* what) {
  if (!quick) {
    endQuickRow();
    return std::chrono::milliseconds(0);
  }
  int row = 0;
  bool firstWait = false;
  Waits waits;
  {
    std::lock_guard lock(mutex_);
    waits = waits_;
    row = ++quickReplies_;
    if (row >= 2 && !backingOff_) firstWait = backingOff_ = true;
  }
  // The first quick reply of a row is answered at once (a service restart,
  // an expired session); from the second on the client waits.
  if (row < 2) return std::chrono::milliseconds(0);
  const int doublings = std::min(row - 2, 16);
  const auto wait = std::min<std::chrono::milliseconds>(
      waits.firstBackoff * (int64_t{1} << doublings), waits.maxBackoff);
  if (firstWait) {
    VXLogError(
        "push service answers at once with %s again and again: waiting before each next "
        "request, up to %lld s, until it holds a poll again",
        what,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(waits.maxBackoff).count()));
  }
  return wait;
}

void MovariPushAPIClient::after(std::chrono::milliseconds delay,
                                void (MovariPushAPIClient::*next)()) {
  if (delay <= std::chrono::milliseconds(0)) {
    (this->*next)();
    return;
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  std::weak_ptr<int> alive = alive_;
  queue_.after(delay, [this, alive, generation, next] {
    if (alive.expired()) return;
    {
      std::lock_guard lock(mutex_);
      // Stopped, restarted or already asking again: not ours.
      if (generation != generation_ || curRequest_) return;
    }
    (this->*next)();
  });
}

// ---- Probe and reply check ----

QVResult MovariPushAPIClient::testPushServerStatus() { return testPushServerStatus(userID()); }

QVResult MovariPushAPIClient::testPushServerStatus(int64_t userID) {
  auto request = std::make_shared<HttpRequest>(push::connURL(pushURL_, userID));
  request->setRequestMethod("GET");
  api_.setupRequest(*request);
  request->setTimeout(kConnTimeout);
  HttpResponse response;
  QVResult code = api_.performSync(request, response);
  if (code != kQVSuccess) return kQVNetworkFailure;
  return parseResponse(response);
}

QVResult MovariPushAPIClient::parseResponse(const HttpResponse& response) {
  if (response.status == 200) return kQVSuccess;
  VXLogError("network error!!");
  return kQVNetworkFailure;
}

}  // namespace vx
