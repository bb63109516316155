// Tells the client when something changed on the service, so the engine
// does not have to list spaces on a timer. It speaks the "/sub" long-poll
// protocol: one `conn` round trip hands us a session id ("sid"), after which
// `polling` requests hang until an identifier we watch ("cid") changes. A
// reply can also send us back to `conn`, to `reconn` (fresh session) or tell
// us to `close`.
//
// What a reply item means depends on whose channel it is. For the signed-in
// user's own id the item's type is a bit value: 1 messages waiting, 2 the
// personal space changed, 4 team spaces were added or removed, 8 the network
// drive changed, 256 a casting event. For any other watched id (a team
// space) the item just says "this space changed".
//
// A conn reply whose sid is a number beyond the 64-bit range names no
// connection and is treated as a failed conn (the failed block runs).
//
// The process has two instances: sharedClient() for the sync engine (user and
// team spaces) and desktopClient() for screen casting (one cast). Tests make
// private instances with the constructor.
//
// The GET requests borrow proxy and TLS settings from the API client
// (setupRequest) but use their own time-outs (15 s for conn, 60 s for a poll)
// and their own curl transfer thread: a poll that hangs for a minute must not
// delay uploads or listings. A conn whose pooled connection closes before
// any reply byte goes once more on a fresh connection; a poll goes once
// (its failure is a gap, see below).
//
// Back-off: a service that answers at once, again and again, with
// "reconn", "conn", an empty reply or a failure (two devices evicting each
// other's session, a service in trouble) must not make the client loop. A
// reply of those kinds that comes back within kQuickReply of its request is
// a quick reply; the first of a row is followed at once, as usual, each
// further one waits first: 1 s, doubling up to kMaxBackoff. A poll the
// service held (longer than kQuickReply) or one that carried items ends the
// row. The row outlives a new run (initWithUserID), so an owner that
// restarts the channel does not reset it; the first request of a run and
// those of addConn/removeConn still go at once. Starting and ending a row of
// waits are logged once each.
//
// Gaps: while no poll of ours is listening (a failed, dropped or refused
// poll, a poll withdrawn by addConn/removeConn, a wait before the next
// request, a session the service ended), an item published for us can be
// lost: a service queues items per session, and a session we leave keeps
// them. So once listening resumes, the gap block is told that every watched
// identifier may have changed unheard: when the next poll goes out after a
// failed or withdrawn one, and when a conn opens a new session (the first of
// a run included, since changes made before that session existed reach no
// one). A held poll, a reply with items or an empty reply leaves the
// session in place and is no gap.
//
// Each report has the owner look at every watched space, so reports are
// spaced like the back-off's longest wait: a gap that follows a report by
// less than kMaxBackoff, with no poll held normally in between (held past
// kQuickReply and answered with items or an empty reply), is kept back
// rather than reported, however the service times its answers. A gap kept
// back is still reported once: at the end of the next poll held normally,
// or as soon as kMaxBackoff has passed since the last report (a timer on
// the queue, so a poll held that long does not delay it, and it fires
// whether or not a poll listens then), or when listening stops on the
// service's word (a close, an unknown command, an unreadable reply).
// A report always comes after the gap it covers has ended, so whatever was
// lost in it is looked at; changes after it are heard or make a new gap.
// A new run (initWithUserID) and stopListen forget the spacing. A run
// given up (the failed block) drops a gap kept back: the owner's next run
// reports its first session anyway.
//
// Threading: callbacks, the re-poll 2 s after a reply, the requests that
// wait and the timer of a gap kept back are posted to the queue passed in
// (the main queue for the two shared instances); `clock` must be the one
// that queue schedules by.
// The four control calls (initWithUserID, addConn, removeConn, stopListen)
// are thread-safe: state sits behind one mutex, released before any callback
// runs so a callback may call back in. Every control call bumps a
// generation counter; replies and delayed re-polls from an older generation
// (cancelled, replaced or from a finished run) are discarded silently. That
// is what guarantees at most one poll in flight and no poll after
// stopListen.
//
// Lifetime: destroy the client on its queue's thread (or after that queue
// has stopped running tasks); pending work then ends without calling back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "sdk/Demo.h"
#include "sdk/HttpRequest.h"
#include "sdk/HttpResponse.h"

namespace vx {

class HttpTransferThread;
class MovariAPIClient;

// Consecutive failed polls retried before the channel is given up.
inline constexpr int64_t kPushServiceRetryTimes = 6;

class MovariPushAPIClient {
 public:
  // curStatus values. Reconnect (2) selects `reconn` in startListen but is
  // never stored by the client itself.
  enum Status : int32_t {
    kStatusConnect = 0,
    kStatusPoll = 1,
    kStatusReconnect = 2,
    kStatusClosed = 3
  };

  // After each item of a polling reply: the three flags and the changed
  // identifiers as they stand after that item (they accumulate over the
  // reply).
  using CompletionBlock = std::function<void(bool newMessage, bool teamSpaces, bool networkDrive,
                                             const std::vector<int64_t>& changedIDs)>;
  using DemoCompletionBlock = std::function<void(const Demo& demo)>;
  using FailedBlock = std::function<void()>;
  // Listening resumed after a gap (see Gaps above); `watchedIDs` are the
  // identifiers watched now, the client's own included.
  using GapBlock = std::function<void(const std::vector<int64_t>& watchedIDs)>;

  static constexpr std::chrono::seconds kConnTimeout{15};
  static constexpr std::chrono::seconds kPollingTimeout{60};
  static constexpr std::chrono::seconds kRepollDelay{2};
  static constexpr std::chrono::seconds kQuickReply{2};
  static constexpr std::chrono::seconds kFirstBackoff{1};
  static constexpr std::chrono::seconds kMaxBackoff{60};

  // The waits of a client: the re-poll after a reply (kRepollDelay), the
  // first wait of a row of quick replies (kFirstBackoff) and the longest
  // (kMaxBackoff, which also spaces the gap reports). Test programs shorten
  // them, so that stories which wait on them take less time.
  struct Waits {
    std::chrono::milliseconds repoll = kRepollDelay;
    std::chrono::milliseconds firstBackoff = kFirstBackoff;
    std::chrono::milliseconds maxBackoff = kMaxBackoff;
  };

  // A client of the push channel at `pushURL` that sets its requests up
  // through `api` and runs its completions and re-polls on `queue`, timing
  // replies and waits by `clock`. All three must outlive the client.
  MovariPushAPIClient(MovariAPIClient& api, std::string pushURL, DispatchQueue& queue,
                      Clock& clock = Clock::system());
  ~MovariPushAPIClient();
  MovariPushAPIClient(const MovariPushAPIClient&) = delete;
  MovariPushAPIClient& operator=(const MovariPushAPIClient&) = delete;

  // The sync engine's and screen casting's instances (on the shared API
  // client's push address, completing on the main queue).
  static MovariPushAPIClient& sharedClient();
  static MovariPushAPIClient& desktopClient();

  // Starts a new listening run as `userID`, watching `targetUserIDs` (none
  // for nullopt) followed by `userID` itself, with `conn`.
  void initWithUserID(int64_t userID, const std::optional<std::vector<int64_t>>& targetUserIDs);
  // Cancel the request in flight without calling back, add (append) or
  // remove (every entry equal to) the identifier, and listen again in the
  // current state. Outside a run (before initWithUserID, after stopListen)
  // they do nothing: there is no user to listen as, and the next run names
  // its spaces itself.
  void addConn(int64_t targetUserID);
  void removeConn(int64_t targetUserID);
  // Ends the run: cancels the request in flight without calling back and
  // forgets the user, connection, retry count and watched identifiers.
  void stopListen();

  // Blocking probe of the push server with the connect address of the
  // current user (15 s time-out): 0, or -90 for a transport failure or a
  // status other than 200. Changes no state.
  [[nodiscard]] QVResult testPushServerStatus();
  // The same probe as `userID`, whoever this client listens as (a stopped
  // client has forgotten its user, and the server refuses user 0).
  [[nodiscard]] QVResult testPushServerStatus(int64_t userID);

  // 0 for HTTP status 200; otherwise logs "network error!!" and gives -90.
  static QVResult parseResponse(const HttpResponse& response);

  void setCompletionBlock(CompletionBlock block);
  void setDemoCompletionBlock(DemoCompletionBlock block);
  void setFailedBlock(FailedBlock block);
  void setGapBlock(GapBlock block);
  // Replaces the waits (the constants above by default); for a request or
  // gap report scheduled later.
  void setWaits(const Waits& waits);

  // ---- Field readers ----
  int64_t userID() const;
  std::vector<int64_t> targetUserIDs() const;
  std::string cidString() const;
  nlohmann::json sidNumber() const;  // the "sid" of the last conn reply, as sent; 0 after a reset
  int32_t curStatus() const;
  int64_t networkRetryTimes() const;
  std::shared_ptr<HttpRequest> curRequest() const;
  const std::string& pushURL() const { return pushURL_; }
  // Quick replies in a row (see Back-off above); 0 after a held poll.
  int quickReplies() const;

 private:
  enum class Kind { Conn, Polling };

  // Each returns the request to cancel (outside the lock), if any.
  std::shared_ptr<HttpRequest> clearAllLocked();
  std::shared_ptr<HttpRequest> withdrawCurrentLocked();
  void constructCIDStringLocked();

  void startListen();
  void conn();
  void polling();
  void reconn();
  void close();
  void start(std::shared_ptr<HttpRequest> request, Kind kind);
  void onFinished(const std::shared_ptr<HttpRequest>& request, Kind kind, HttpError error,
                  const HttpResponse& response);
  void onConnFinished(HttpError error, const HttpResponse& response);
  void onPollingFinished(HttpError error, const HttpResponse& response);
  void onPollingReply(const nlohmann::json& reply, bool quick);
  // Counts the reply just finished into the row of quick replies and gives
  // the wait before the next request (zero when it may go at once).
  std::chrono::milliseconds backoffAfterReply(bool quick, const char* what);
  // Was the request just finished answered within kQuickReply?
  bool answeredQuickly() const;
  void endQuickRow();
  // Runs `next` (polling, conn or reconn) after `delay`, at once for zero,
  // unless the run moved on meanwhile.
  void after(std::chrono::milliseconds delay, void (MovariPushAPIClient::*next)());
  void runFailedBlock();
  // Listening resumed after a gap: reported now, or kept back (see Gaps).
  void gapEnded();
  // A poll went out on the same session, or one was answered normally
  // (`held`: held past kQuickReply): a gap kept back may be reported now.
  void stillListening(bool held);
  // The run stops listening: a gap kept back is reported now.
  void listeningEnds();
  // The minute of a gap kept back ran out: it is reported now, unless it
  // was reported or the run ended since (`epoch` is gapReportEpoch_ when it
  // was kept back).
  void keptBackGapDue(uint64_t epoch);
  // Marks a report made now (under the lock).
  void noteGapReportLocked();
  // Whether a gap may be reported now: none was yet, a poll was held
  // normally since the last, or kMaxBackoff has passed (under the lock).
  bool gapReportDueLocked() const;
  // Posts the gap block, with the identifiers watched now, to the queue.
  void reportGap();

  MovariAPIClient& api_;
  const std::string pushURL_;
  DispatchQueue& queue_;
  Clock& clock_;
  std::unique_ptr<HttpTransferThread> transfers_;
  // Expires with the client; posted work checks it before touching `this`.
  std::shared_ptr<int> alive_;

  mutable std::mutex mutex_;
  int64_t userID_ = 0;
  std::vector<int64_t> targetUserIDs_;
  std::string cidString_;
  nlohmann::json sidNumber_ = 0;
  int32_t curStatus_ = kStatusConnect;
  int64_t networkRetryTimes_ = 0;
  std::shared_ptr<HttpRequest> curRequest_;
  Clock::TimePoint requestStartedAt_{};
  int quickReplies_ = 0;
  bool backingOff_ = false;  // the row reached its first wait (logged once)
  // Bumped whenever a run ends or restarts and whenever a request starts; a
  // scheduled re-poll runs only while it is unchanged.
  uint64_t generation_ = 0;
  CompletionBlock completionBlock_;
  DemoCompletionBlock demoCompletionBlock_;
  FailedBlock failedBlock_;
  GapBlock gapBlock_;
  Waits waits_;
  // A poll failed or was withdrawn: the next poll sent reports a gap.
  bool gapPending_ = false;
  // Spacing of the reports (see Gaps): when the last one was made, whether
  // a poll was held normally since, and whether a gap waits to be reported.
  std::optional<Clock::TimePoint> lastGapReportAt_;
  bool heldSinceGapReport_ = false;
  bool gapKeptBack_ = false;
  // Bumped at each report and whenever a run ends or restarts: the timer of
  // a gap kept back reports it only while this is unchanged.
  uint64_t gapReportEpoch_ = 0;
};

}  // namespace vx
