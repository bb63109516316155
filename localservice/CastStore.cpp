/*
 * Holds casts, screens and offered desktop streams in memory, with one mutex guarding all of it. A
 * connection is recorded twice, as a session in the cast and as the cast identifier on the screen,
 * and connect() and close() keep the two in step. Session changes are appended to the caller's
 * event list for publishing after the lock is released. Lookups return copies, so their results do
 * not follow later changes.
 */
#include "localservice/CastStore.h"

#include <algorithm>

namespace movari::local {

int64_t CastStore::create(int64_t owner, const std::string& demoType,
                          const std::string& desktopInfo, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  Cast c;
  c.id = nextCast_++;
  c.owner = owner;
  // An empty type falls back to "web".
  c.demoType = demoType.empty() ? "web" : demoType;
  c.desktopInfo = desktopInfo;
  c.status = "open";
  c.createdMs = c.modifiedMs = nowMs;
  casts_[c.id] = c;
  return c.id;
}

// The caller must hold mutex_ and must itself update the screen's castId, which is not touched
// here. Does nothing if the cast has no session for the screen.
void CastStore::dropSessionLocked(Cast& cast, const std::string& listenId, int64_t nowMs,
                                  std::vector<CastEvent>& events) {
  auto it = std::find_if(cast.sessions.begin(), cast.sessions.end(),
                         [&](const CastSession& s) { return s.listenId == listenId; });
  if (it == cast.sessions.end()) return;
  it->modifiedMs = nowMs;
  // The event takes its copy of the session before the erase invalidates the iterator.
  events.push_back({cast.id, "closeDemoSessionSuccess", *it});
  cast.sessions.erase(it);
  cast.modifiedMs = nowMs;
}

// The checks run in a fixed order and the first failure decides the code, so an expired screen is
// reported as expired even if it is already on this cast. Nothing is changed until all of them
// have passed.
int CastStore::connect(int64_t owner, int64_t castId, const std::string& listenId, bool takeOver,
                       int64_t nowMs, std::vector<CastEvent>& events) {
  std::lock_guard lock(mutex_);
  auto c = casts_.find(castId);
  if (c == casts_.end() || c->second.owner != owner) return kCastNoDemo;
  if (c->second.status != "open") return kCastDemoClosed;
  auto screen = screens_.find(listenId);
  if (screen == screens_.end()) return kCastNoScreen;
  if (screen->second.expired) return kCastScreenExpired;
  // Applies with takeOver as well: a screen cannot be taken over from the cast it is already on.
  if (screen->second.castId == castId) return kCastScreenOnThisDemo;
  // 0 marks a free screen, so no cast may have the identifier 0.
  if (screen->second.castId != 0) {
    if (!takeOver) return kCastScreenOnOtherDemo;
    if (auto other = casts_.find(screen->second.castId); other != casts_.end()) {
      // Dropped before the new session is added, so the closing event comes first. Moving a screen
      // from cast 3 to cast 5 gives a close event for 3, then a create event for 5; cast 3 itself
      // stays open.
      dropSessionLocked(other->second, listenId, nowMs, events);
    }
  }
  CastSession s;
  s.sessionId = std::to_string(nextSession_++);
  s.demoId = castId;
  s.listenId = listenId;
  s.createdMs = s.modifiedMs = nowMs;
  c->second.sessions.push_back(s);
  c->second.modifiedMs = nowMs;
  screen->second.castId = castId;
  events.push_back({castId, "createDemoSessionSuccess", s});
  return kCastOK;
}

int CastStore::close(int64_t owner, int64_t castId, int64_t nowMs, std::vector<CastEvent>& events) {
  std::lock_guard lock(mutex_);
  auto c = casts_.find(castId);
  if (c == casts_.end() || c->second.owner != owner) return kCastNoDemo;
  if (c->second.status != "open") return kCastDemoClosed;
  while (!c->second.sessions.empty()) {
    // Must be a copy: dropSessionLocked() erases the session, and the text is still needed to free
    // the screen.
    const std::string listenId = c->second.sessions.front().listenId;
    dropSessionLocked(c->second, listenId, nowMs, events);
    if (auto screen = screens_.find(listenId); screen != screens_.end()) screen->second.castId = 0;
  }
  // The closed cast stays in the map, so byID() still finds it and a second close answers
  // kCastDemoClosed.
  c->second.status = "closed";
  c->second.modifiedMs = nowMs;
  return kCastOK;
}

std::optional<Cast> CastStore::byID(int64_t castId) const {
  std::lock_guard lock(mutex_);
  auto c = casts_.find(castId);
  if (c == casts_.end()) return std::nullopt;
  return c->second;
}

bool CastStore::isOpen(int64_t castId) const {
  std::lock_guard lock(mutex_);
  auto c = casts_.find(castId);
  return c != casts_.end() && c->second.status == "open";
}

void CastStore::addScreen(const std::string& listenId) {
  std::lock_guard lock(mutex_);
  // operator[] creates the entry only if it is missing; a known screen keeps its cast and its
  // expired flag.
  screens_[listenId];
}

void CastStore::expireScreen(const std::string& listenId) {
  std::lock_guard lock(mutex_);
  // Only blocks later connects; a session already running on the screen stays.
  if (auto s = screens_.find(listenId); s != screens_.end()) s->second.expired = true;
}

int64_t CastStore::screenCast(const std::string& listenId) const {
  std::lock_guard lock(mutex_);
  auto s = screens_.find(listenId);
  // 0 stands for both an unknown screen and a free one.
  return s == screens_.end() ? 0 : s->second.castId;
}

void CastStore::offer(int64_t owner, const std::string& streamId, std::vector<int64_t> invitees,
                      int64_t nowMs) {
  std::lock_guard lock(mutex_);
  // Offering the same streamId again replaces the whole entry, which resets the status to 0 and
  // the start time to now.
  shares_[streamId] = DesktopShare{streamId, owner, std::move(invitees), 0, nowMs};
}

std::optional<DesktopShare> CastStore::share(int64_t owner, const std::string& streamId) const {
  std::lock_guard lock(mutex_);
  auto s = shares_.find(streamId);
  if (s == shares_.end() || s->second.owner != owner) return std::nullopt;
  return s->second;
}

// Returns false for a stream that was not offered. The status then stays 1 until the stream is
// offered anew.
bool CastStore::viewerConnected(const std::string& streamId) {
  std::lock_guard lock(mutex_);
  auto s = shares_.find(streamId);
  if (s == shares_.end()) return false;
  s->second.status = 1;
  return true;
}

}  // namespace movari::local
