#include "localservice/PushHub.h"

#include <cstdio>

#include "localservice/Crypto.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

// Sessions not polled for this long are forgotten; their listener is told to
// reconnect when it comes back.
constexpr auto kSessionIdle = std::chrono::minutes(5);
// Upper bound of live sessions; the least recently seen goes first.
constexpr size_t kMaxSessions = 4096;
// Items kept for one session between its polls; the oldest go first.
constexpr size_t kMaxPending = 1024;

void quoteText(const std::string& text, std::string& out) {
  out += '\'';
  for (unsigned char c : text) {
    switch (c) {
      case '\'':
        // Written as an escape the client's swap of ' for " leaves alone.
        out += "\\u0027";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

void write(const nlohmann::json& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        quoteText(key, out);
        out += ':';
        write(member, out);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      quoteText(v.get_ref<const std::string&>(), out);
      break;
    default:
      out += v.dump();
  }
}

Reply pushReply(const nlohmann::json& value) {
  Reply r;
  r.body = singleQuotedJSON(value);
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

std::optional<int64_t> queryInt(const RecordedRequest& r, const char* name) {
  auto it = r.query.find(name);
  if (it == r.query.end()) return std::nullopt;
  return parseInt64(it->second);
}

}  // namespace

std::string singleQuotedJSON(const nlohmann::json& value) {
  std::string out;
  write(value, out);
  return out;
}

PushHub::PushHub(ListenerCheck listenerCheck, WatchCheck watchCheck)
    : listenerCheck_(std::move(listenerCheck)), watchCheck_(std::move(watchCheck)) {
  // Session identifiers start at a random point so that a restarted service
  // does not hand out the sids of the last run again.
  const std::string seed = crypto::randomBytes(3);
  nextSid_ =
      100000 + ((static_cast<unsigned char>(seed[0]) << 16) |
                (static_cast<unsigned char>(seed[1]) << 8) | static_cast<unsigned char>(seed[2]));
}

Reply PushHub::handle(const RecordedRequest& request) {
  auto cmd = request.query.find("cmd");
  const std::optional<int64_t> nick = queryInt(request, "nick");
  if (cmd == request.query.end() || !nick) return Reply::text(400, "bad push request");
  const std::optional<int64_t> sid = queryInt(request, "sid");
  if (cmd->second == "conn") return conn(*nick);
  if (cmd->second == "reconn") {
    // Only the caller's own old session (named by its sid) goes; the other
    // devices of the account keep theirs.
    if (sid) close(*nick, *sid);
    return conn(*nick);
  }
  if (cmd->second == "close") return close(*nick, sid.value_or(0));
  if (cmd->second == "polling") {
    auto cid = request.query.find("cid");
    return poll(*nick, sid.value_or(0), cid == request.query.end() ? std::string() : cid->second);
  }
  return Reply::text(400, "bad push request");
}

Reply PushHub::conn(int64_t nick) {
  if (!listenerCheck_(nick)) return Reply::text(403, "unknown listener");
  std::lock_guard lock(mutex_);
  dropIdleLocked();
  // Every connection has a session of its own, whoever else listens as the
  // same nick: several devices of one account each get every item. A
  // session its client gave up is forgotten once idle (dropIdleLocked).
  Session s;
  s.sid = nextSid_++;
  s.nick = nick;
  s.watched.insert(nick);
  s.lastSeen = std::chrono::steady_clock::now();
  const int64_t sid = s.sid;
  sessions_.emplace(sid, std::move(s));
  wake_.notify_all();
  return pushReply({{"cmd", "conn"}, {"sid", sid}});
}

Reply PushHub::close(int64_t nick, int64_t sid) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(sid);
  if (it != sessions_.end() && it->second.nick == nick) {
    if (it->second.held) {
      it->second.command = "close";
    } else {
      sessions_.erase(it);
    }
    wake_.notify_all();
  }
  return pushReply({{"cmd", "close"}});
}

Reply PushHub::poll(int64_t nick, int64_t sid, const std::string& cids) {
  // Parsed outside the lock: the access checks read the database.
  std::set<int64_t> wanted;
  size_t start = 0;
  while (start <= cids.size() && !cids.empty()) {
    const size_t comma = cids.find(',', start);
    const std::string part =
        cids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (auto id = parseInt64(part); id && (*id == nick || watchCheck_(nick, *id))) {
      wanted.insert(*id);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }

  std::unique_lock lock(mutex_);
  auto it = sessions_.find(sid);
  if (it == sessions_.end() || it->second.nick != nick) return pushReply({{"cmd", "reconn"}});
  const uint64_t generation = ++it->second.pollGeneration;
  if (it->second.held) {
    // A poll of this session is still held: it ends now ("nothing"), and
    // this one goes on once it has let go. A held session is never erased,
    // so it is found again below.
    wake_.notify_all();
    wake_.wait(lock, [&] { return !sessions_.count(sid) || !sessions_.at(sid).held; });
    it = sessions_.find(sid);
    if (it == sessions_.end()) return pushReply({{"cmd", "reconn"}});
    if (it->second.pollGeneration != generation) return pushReply({{"cmd", "polling"}});
  }
  Session* s = &it->second;
  s->watched = std::move(wanted);
  s->watched.insert(nick);
  s->lastSeen = std::chrono::steady_clock::now();

  auto ready = [&] { return !s->pending.empty() || s->command.has_value(); };
  if (!ready()) {
    if (interrupted_ || held_ >= maxHeld_) {
      return pushReply({{"cmd", "polling"}, {"data", nlohmann::json::array()}});
    }
    ++held_;
    s->held = true;
    s->heldGeneration = generation;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs_);
    wake_.wait_until(lock, deadline,
                     [&] { return ready() || interrupted_ || s->pollGeneration != generation; });
    --held_;
    s->held = false;
    s->lastSeen = std::chrono::steady_clock::now();
    wake_.notify_all();  // a newer poll of this session may wait for this one
    if (s->pollGeneration != generation || !ready()) {
      // Ran out, stopped or replaced by a newer poll: "nothing", and the
      // client polls again at once.
      return pushReply({{"cmd", "polling"}});
    }
  }
  return answer(*s);
}

Reply PushHub::answer(Session& s) {
  if (s.command) {
    const std::string cmd = *s.command;
    if (cmd == "close" || cmd == "reconn") {
      sessions_.erase(s.sid);
    } else {
      s.command.reset();
    }
    return pushReply({{"cmd", cmd}});
  }
  nlohmann::json data = nlohmann::json::array();
  for (const Item& item : s.pending) {
    // An identifier no longer watched was dropped by the client's last poll.
    if (!s.watched.count(item.cid)) continue;
    nlohmann::json j = {{"cid", item.cid}, {"type", item.type}};
    if (item.type == kPushCastEvent) j["content"] = item.content;
    data.push_back(std::move(j));
  }
  s.pending.clear();
  return pushReply({{"cmd", "polling"}, {"data", data}});
}

void PushHub::publish(int64_t cid, int type, const std::string& content) {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (auto& [sid, s] : sessions_) {
    if (!s.watched.count(cid)) continue;
    bool duplicate = false;
    if (content.empty()) {
      for (const Item& item : s.pending) {
        duplicate = duplicate || (item.cid == cid && item.type == type && item.content.empty());
      }
    }
    if (!duplicate) s.pending.push_back({cid, type, content});
    // A listener that stopped polling does not make the queue grow forever.
    while (s.pending.size() > kMaxPending) s.pending.pop_front();
    any = true;
  }
  if (any) wake_.notify_all();
}

void PushHub::command(int64_t nick, const std::string& cmd) {
  std::lock_guard lock(mutex_);
  for (auto& [sid, s] : sessions_) {
    if (s.nick == nick) s.command = cmd;
  }
  wake_.notify_all();
}

void PushHub::dropIdleLocked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const bool idle = !it->second.held && now - it->second.lastSeen > kSessionIdle;
    it = idle ? sessions_.erase(it) : std::next(it);
  }
  while (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.held) continue;
      if (oldest == sessions_.end() || it->second.lastSeen < oldest->second.lastSeen) oldest = it;
    }
    if (oldest == sessions_.end()) break;
    sessions_.erase(oldest);
  }
}

void PushHub::setHoldMs(int ms) {
  std::lock_guard lock(mutex_);
  holdMs_ = std::max(0, ms);
}

void PushHub::setMaxHeld(int count) {
  std::lock_guard lock(mutex_);
  maxHeld_ = std::max(0, count);
}

int PushHub::sessionCount(int64_t nick) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [sid, s] : sessions_) n += s.nick == nick ? 1 : 0;
  return n;
}

int PushHub::heldCount() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [sid, s] : sessions_) {
    n += s.held && s.heldGeneration == s.pollGeneration ? 1 : 0;
  }
  return n;
}

std::vector<std::set<int64_t>> PushHub::heldWatches() const {
  std::lock_guard lock(mutex_);
  std::vector<std::set<int64_t>> out;
  for (const auto& [sid, s] : sessions_) {
    if (s.held && s.heldGeneration == s.pollGeneration) out.push_back(s.watched);
  }
  return out;
}

void PushHub::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake_.notify_all();
}

void PushHub::reset() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
}

}  // namespace movari::local
