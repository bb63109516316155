// Screen casts ("demos"), their viewer sessions, the receiving screens and
// the desktop shares offered to users. Casts are live state: kept in memory
// only, gone with the service. Thread-safe (one mutex).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace movari::local {

// Result codes of the cast command ("resultCode").
enum CastResult : int {
  kCastOK = 60,
  kCastBadRequest = 20013,
  kCastNoDemo = 40000,
  kCastDemoClosed = 40001,
  kCastNoScreen = 40003,
  kCastScreenOnThisDemo = 40007,
  kCastScreenOnOtherDemo = 40008,
  kCastScreenExpired = 40009,
};

struct CastSession {
  std::string sessionId;
  int64_t demoId = 0;
  std::string listenId;
  int64_t createdMs = 0;
  int64_t modifiedMs = 0;
};

struct Cast {
  int64_t id = 0;
  int64_t owner = 0;
  std::string demoType;
  std::string desktopInfo;
  std::string status;  // "open" or "closed"
  int64_t createdMs = 0;
  int64_t modifiedMs = 0;
  std::vector<CastSession> sessions;
};

struct DesktopShare {
  std::string streamId;
  int64_t owner = 0;
  std::vector<int64_t> invitees;
  int status = 0;  // 1 once a viewer connected
  int64_t startMs = 0;
};

// What a cast action did, for the push events it causes.
struct CastEvent {
  int64_t castId = 0;
  std::string action;  // "createDemoSessionSuccess" or "closeDemoSessionSuccess"
  CastSession session;
};

class CastStore {
 public:
  int64_t create(int64_t owner, const std::string& demoType, const std::string& desktopInfo,
                 int64_t nowMs);
  // Connects the screen to the owner's cast; `takeOver` frees a screen held
  // by another cast first. Returns a CastResult; `events` gets the session
  // changes to announce.
  int connect(int64_t owner, int64_t castId, const std::string& listenId, bool takeOver,
              int64_t nowMs, std::vector<CastEvent>& events);
  int close(int64_t owner, int64_t castId, int64_t nowMs, std::vector<CastEvent>& events);
  std::optional<Cast> byID(int64_t castId) const;
  bool isOpen(int64_t castId) const;

  void addScreen(const std::string& listenId);
  void expireScreen(const std::string& listenId);
  // The cast a screen shows, 0 when none.
  int64_t screenCast(const std::string& listenId) const;

  void offer(int64_t owner, const std::string& streamId, std::vector<int64_t> invitees,
             int64_t nowMs);
  std::optional<DesktopShare> share(int64_t owner, const std::string& streamId) const;
  bool viewerConnected(const std::string& streamId);

 private:
  struct Screen {
    int64_t castId = 0;
    bool expired = false;
  };
  void dropSessionLocked(Cast& cast, const std::string& listenId, int64_t nowMs,
                         std::vector<CastEvent>& events);

  mutable std::mutex mutex_;
  std::map<int64_t, Cast> casts_;
  std::map<std::string, Screen> screens_;
  std::map<std::string, DesktopShare> shares_;
  int64_t nextCast_ = 1001;
  int64_t nextSession_ = 1;
};

}  // namespace movari::local
