// One tree of an operation forest: a top folder task and every folder and
// file task below it, in the order they were placed.
//
// Node values: n >= 1 is the folder task at index n of the forest's folder
// list, n <= 0 the file task at index -n of its file list (the top folder,
// always placed first, is never a node).
//
// A plain value owned by its forest; no lock.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

class OpTree {
 public:
  explicit OpTree(int64_t root) : root_(root) {}

  int64_t root() const { return root_; }
  const std::vector<int64_t>& nodes() const { return nodes_; }
  void addChild(int64_t node) { nodes_.push_back(node); }

 private:
  int64_t root_;
  std::vector<int64_t> nodes_;
};

}  // namespace vx
