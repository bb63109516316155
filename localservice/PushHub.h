// The push channel at "/sub": long-poll sessions that tell listeners which
// of their watched identifiers changed.
//
// Protocol (HTTP GET, query fields):
//   cmd=conn&nick=N            opens a session for listener N (an account, or
//                              a cast's identifier plus 1,000,000,000) and
//                              answers {'cmd':'conn','sid':S}; each conn has
//                              a session of its own, so several devices of
//                              one account listen side by side and each
//                              gets every item
//   cmd=polling&nick=N&sid=S&cid=A,B,C
//                              watches A, B, C (only those N may see) and
//                              waits for items; answers
//                              {'cmd':'polling','data':[{'cid':X,'type':T}, ...]}
//                              with a 'content' text for cast items (type 256),
//                              or {'cmd':'polling'} when the wait ran out
//                              (the client then polls again at once)
//   cmd=reconn&nick=N[&sid=S]  ends session S (when given) and opens a new
//                              one (as conn); N's other sessions stay
//   cmd=close&nick=N&sid=S     ends the session; answers {'cmd':'close'}
// The service writes its JSON with single quotes; inside a text a double
// quote is escaped (\") and a single quote written as \u0027, so that the
// client's global swap of ' for " yields valid JSON with the same texts.
// An unknown or expired sid is answered {'cmd':'reconn'}; a server-side
// command set by command() ("conn", "reconn" or "close") answers the
// session's next or held poll. A request without a usable nick is 400; a
// conn for a listener the service does not know is 403.
//
// Item types: 1 new message, 2 the space changed, 4 team-space list changed,
// 8 network-drive state changed (all on an account's own channel), and any
// type on a team space's channel; 256 a cast event on the cast's channel.
//
// A session not polled for 5 minutes is forgotten (its client went away);
// its listener is told "reconn" should it come back.
//
// Held polls: each waits at most the hold time, ends at interrupt() (stop),
// and at most `maxHeld` polls are held at once so that held polls never take
// every worker thread; a poll over that limit is answered at once with an
// empty 'data' list (the client waits 2 s before its next poll).
//
// Thread-safe; handle() runs on the HTTP workers, publish() from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "localservice/LocalService.h"
#include "localservice/Reply.h"

namespace movari::local {

// Listener identifiers of casts are the cast's identifier plus this.
inline constexpr int64_t kCastListenerOffset = 1000000000;

enum PushItemType : int {
  kPushNewMessage = 1,
  kPushSpaceChanged = 2,
  kPushTeamSpaces = 4,
  kPushNetworkDrive = 8,
  kPushCastEvent = 256,
};

class PushHub {
 public:
  // Whether listener `nick` exists (conn) and whether it may watch `cid`.
  using ListenerCheck = std::function<bool(int64_t nick)>;
  using WatchCheck = std::function<bool(int64_t nick, int64_t cid)>;

  PushHub(ListenerCheck listenerCheck, WatchCheck watchCheck);

  Reply handle(const RecordedRequest& request);

  // Queues an item for every session watching `cid` and wakes its poll.
  // Equal items (same cid and type, no content) waiting in one session are
  // sent once.
  void publish(int64_t cid, int type, const std::string& content = {});
  // The next (or held) poll of every session of `nick` answers this command.
  void command(int64_t nick, const std::string& cmd);

  void setHoldMs(int ms);
  void setMaxHeld(int count);
  // Live sessions of a listener (tests).
  int sessionCount(int64_t nick) const;
  // Polls being held right now that are their session's newest (tests): a
  // poll already replaced by a newer one of its session is not counted. A
  // newer poll the client has sent may not have reached the service yet, so
  // a test that changed the watch list waits on heldWatches() instead.
  int heldCount() const;
  // The identifiers each currently held poll watches (a poll already
  // replaced by a newer one of its session is left out).
  std::vector<std::set<int64_t>> heldWatches() const;

  // Ends every held poll at once (answered as "nothing") and refuses to hold
  // until reset(); used by stop().
  void interrupt();
  void reset();

 private:
  struct Item {
    int64_t cid = 0;
    int type = 0;
    std::string content;
  };
  struct Session {
    int64_t sid = 0;
    int64_t nick = 0;
    std::set<int64_t> watched;
    std::deque<Item> pending;
    std::optional<std::string> command;
    std::chrono::steady_clock::time_point lastSeen;
    uint64_t pollGeneration = 0;  // a newer poll of the same session ends an older one
    bool held = false;
    uint64_t heldGeneration = 0;  // the poll generation being held
  };

  Reply conn(int64_t nick);
  Reply poll(int64_t nick, int64_t sid, const std::string& cids);
  Reply close(int64_t nick, int64_t sid);
  Reply answer(Session& s);
  void dropIdleLocked();

  ListenerCheck listenerCheck_;
  WatchCheck watchCheck_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int64_t, Session> sessions_;
  int64_t nextSid_;
  int holdMs_ = 30000;
  int maxHeld_ = 16;
  int held_ = 0;
  bool interrupted_ = false;
};

// The service's single-quoted JSON text of a value (see PushHub).
std::string singleQuotedJSON(const nlohmann::json& value);

}  // namespace movari::local
