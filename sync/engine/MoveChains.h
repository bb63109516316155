// Items renamed or moved onto each other's paths in one look: a chain
// (`mv a b; mv c a`: a's item now at b, c's at a) or a cycle (a swap). Each
// item is known by its identity on disk, as last seen at a synchronised
// path; it is that item moved when its old path is empty now (the row is
// missing locally) or holds another item that moved there, and its new path
// is a new one or one whose own item moved away in turn. An item found at a
// synchronised path whose own item did not move away (another file put in
// its place, an editor keeping the original as its backup) is no move: it
// is a change of that path, as before.
//
// Plain pairs (old path empty, new path new) are left to the operation
// forest; what is found here are the moves that pass through a path still
// held, in an order in which each target name is free when its move runs:
// a chain from its end back to its start, a cycle through a free name (its
// first move goes to one first, and from there to its target last).
//
// Pure: works on paths and identity keys alone (empty keys take no part:
// an identity that cannot prove sameness pairs nothing). Any thread.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vx {

struct MoveChain {
  // (old path, new path) in running order. For a cycle, moves.front() goes
  // to a free name first, the other moves follow, and the one at the free
  // name goes on to moves.front().second last.
  std::vector<std::pair<std::string, std::string>> moves;
  bool cycle = false;
};

struct MoveChainInput {
  // Synchronised paths and the identity key last seen at each.
  std::unordered_map<std::string, std::string> seenAt;
  // Items found where the scan looked and their identity keys: at new paths
  // (no row there) and at synchronised paths that hold another item.
  std::unordered_map<std::string, std::string> found;
  // Synchronised paths that hold another item now (each also in `found`).
  std::unordered_set<std::string> heldByAnother;
  // Synchronised paths with nothing there any more.
  std::unordered_set<std::string> emptied;
};

// The chains and cycles, each passing through at least one held path, in
// ascending order of their first old path.
std::vector<MoveChain> findMoveChains(const MoveChainInput& in);

}  // namespace vx
