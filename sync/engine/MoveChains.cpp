#include "sync/engine/MoveChains.h"

#include <algorithm>
#include <map>

namespace vx {

std::vector<MoveChain> findMoveChains(const MoveChainInput& in) {
  // An identity seen at two paths (hard links) or found at two proves
  // nothing about either.
  auto uniqueKeys = [](const std::unordered_map<std::string, std::string>& byPath) {
    std::unordered_map<std::string, std::string> byKey;
    std::unordered_set<std::string> twice;
    for (const auto& [path, key] : byPath) {
      if (key.empty()) continue;
      if (!byKey.emplace(key, path).second) twice.insert(key);
    }
    for (const auto& k : twice) byKey.erase(k);
    return byKey;
  };
  const auto seenByKey = uniqueKeys(in.seenAt);
  const auto foundByKey = uniqueKeys(in.found);

  // Candidate moves: old path -> new path, and back. Ordered maps keep the
  // result independent of hashing.
  std::map<std::string, std::string> next;
  std::map<std::string, std::string> prev;
  for (const auto& [key, to] : foundByKey) {
    auto it = seenByKey.find(key);
    if (it == seenByKey.end() || it->second == to) continue;
    const std::string& from = it->second;
    if (!in.emptied.contains(from) && !in.heldByAnother.contains(from)) continue;
    next.emplace(from, to);
    prev.emplace(to, from);
  }
  // Drop what does not hold until nothing changes: an old path must be
  // empty or taken by a move, a new path new or left by a move.
  const auto isNew = [&](const std::string& p) {
    return in.found.contains(p) && !in.heldByAnother.contains(p) && !in.seenAt.contains(p);
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = next.begin(); it != next.end();) {
      const std::string& from = it->first;
      const std::string& to = it->second;
      const bool fromOK = in.emptied.contains(from) || prev.contains(from);
      const bool toOK = isNew(to) || (in.heldByAnother.contains(to) && next.contains(to));
      if (fromOK && toOK) {
        ++it;
        continue;
      }
      prev.erase(to);
      it = next.erase(it);
      changed = true;
    }
  }

  std::vector<MoveChain> out;
  std::unordered_set<std::string> done;
  // Chains start at an emptied path; their moves run from the end back.
  for (const auto& [start, first] : next) {
    if (!in.emptied.contains(start)) continue;
    MoveChain chain;
    for (std::string at = start; next.contains(at); at = next.at(at)) {
      chain.moves.emplace_back(at, next.at(at));
      done.insert(at);
    }
    if (chain.moves.size() < 2) continue;  // a plain pair: the forest's
    std::reverse(chain.moves.begin(), chain.moves.end());
    out.push_back(std::move(chain));
  }
  // What is left are cycles; each from its smallest path.
  for (const auto& [start, first] : next) {
    if (done.contains(start)) continue;
    std::vector<std::pair<std::string, std::string>> ring;
    for (std::string at = start; !done.contains(at); at = next.at(at)) {
      ring.emplace_back(at, next.at(at));
      done.insert(at);
    }
    MoveChain cycle;
    cycle.cycle = true;
    // start -> free name; then the move into start, the one into that
    // one's old path, and so on; the free name goes on last.
    cycle.moves.push_back(ring.front());
    for (size_t k = ring.size(); k-- > 1;) cycle.moves.push_back(ring[k]);
    out.push_back(std::move(cycle));
  }
  std::sort(out.begin(), out.end(), [](const MoveChain& a, const MoveChain& b) {
    auto firstFrom = [](const MoveChain& c) {
      std::string s = c.moves.front().first;
      for (const auto& m : c.moves) s = std::min(s, m.first);
      return s;
    };
    return firstFrom(a) < firstFrom(b);
  });
  return out;
}

}  // namespace vx
