// Soak: rounds of random changes on both sides (adds, edits, renames,
// moves and deletes of files and folders, locally and on the service as
// another device would make them) while the engine test program runs, with
// random SIGKILL restarts. After each round, once the engine is quiet, the
// local folder, the service and the store must all equal a model of the
// expected tree: every content written survives, nothing is duplicated.
//
// Within one round the two sides never touch the same item or one inside
// the other (those are conflicts, tested elsewhere), so the expected tree
// is exact. The default run is short; VX_SOAK_ROUNDS=<n> runs n rounds and
// VX_SOAK_SEED=<seed> replays a run. A failure prints its seed.
#include <random>

#include "foundation/base/FileDigest.h"
#include "sync/engine/tests/CrashWorld.h"

namespace vx::testing {
namespace {

using Tree = std::map<std::string, std::string>;  // "/a/" -> "", "/a/b.txt" -> MD5

bool isFolder(const std::string& p) { return p.ends_with("/"); }
std::string parentOf(const std::string& p) {
  std::string s = isFolder(p) ? p.substr(0, p.size() - 1) : p;
  return s.substr(0, s.rfind('/') + 1);
}
std::string nameOf(const std::string& p) {
  std::string s = isFolder(p) ? p.substr(0, p.size() - 1) : p;
  return s.substr(s.rfind('/') + 1);
}
bool within(const std::string& p, const std::string& folder) {
  return isFolder(folder) && p.starts_with(folder);
}

// What one round's changes of one side touch: whole items (changed,
// moved, removed, created) and folders that must keep existing.
struct Claims {
  std::vector<std::string> items;
  std::vector<std::string> parents;
  bool clashesWith(const Claims& o) const {
    for (const auto& a : items) {
      for (const auto& b : o.items)
        if (a == b || within(a, b) || within(b, a)) return true;
      for (const auto& b : o.parents)
        if (a == b || within(b, a)) return true;
    }
    for (const auto& a : parents)
      for (const auto& b : o.items)
        if (a == b || within(a, b)) return true;
    return false;
  }
};

class Soak : public CrashWorld {
 protected:
  std::mt19937_64 rng_;
  Tree model_;
  std::map<std::string, std::string> contents_;  // MD5 -> bytes written
  int counter_ = 0;

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::vector<std::string> folders() {
    std::vector<std::string> out = {"/"};
    for (const auto& [p, v] : model_)
      if (isFolder(p)) out.push_back(p);
    return out;
  }
  std::vector<std::string> items() {
    std::vector<std::string> out;
    for (const auto& [p, v] : model_) out.push_back(p);
    return out;
  }
  std::string newContent(bool big) {
    size_t n = big ? kChunkLength + 1 + pick(kChunkLength) : 1 + pick(3000);
    std::string s = randomBytes(n, rng_());
    return s;
  }
  std::string freshName(const std::string& folder, bool asFolder) {
    for (;;) {
      std::string n =
          (asFolder ? "d" : "f") + std::to_string(++counter_) + (asFolder ? "" : ".txt");
      std::string p = folder + n + (asFolder ? "/" : "");
      if (!model_.count(p)) return p;
    }
  }
  // Moves everything under `from` to `to` in the model.
  void relocate(const std::string& from, const std::string& to) {
    Tree next;
    for (const auto& [p, v] : model_) {
      if (p == from || within(p, from))
        next[to + p.substr(from.size())] = v;
      else
        next[p] = v;
    }
    model_ = std::move(next);
  }
  void erase(const std::string& item) {
    for (auto it = model_.begin(); it != model_.end();)
      it = (it->first == item || within(it->first, item)) ? model_.erase(it) : std::next(it);
  }

  // One random change on one side; false when it would clash with `other`.
  bool change(bool local, Claims& mine, const Claims& other, std::string& what) {
    const int kind = static_cast<int>(pick(6));
    Claims c;
    auto all = items();
    std::string src, dst, content;
    switch (kind) {
      case 0:    // new file
      case 1: {  // new folder
        std::string folder = folders()[pick(folders().size())];
        dst = freshName(folder, kind == 1);
        c.items = {dst};
        if (folder != "/") c.parents = {folder};
        break;
      }
      case 2: {  // edit
        std::vector<std::string> files;
        for (const auto& p : all)
          if (!isFolder(p)) files.push_back(p);
        if (files.empty()) return false;
        src = files[pick(files.size())];
        c.items = {src};
        break;
      }
      case 3:    // rename
      case 4: {  // move
        if (all.empty()) return false;
        src = all[pick(all.size())];
        std::string folder = parentOf(src);
        if (kind == 4) {
          auto fl = folders();
          folder = fl[pick(fl.size())];
          if (folder == src || within(folder, src) || folder == parentOf(src)) return false;
        }
        dst = kind == 3 ? freshName(folder, isFolder(src))
                        : folder + nameOf(src) + (isFolder(src) ? "/" : "");
        if (model_.count(dst)) return false;
        c.items = {src, dst};
        if (folder != "/") c.parents = {folder};
        break;
      }
      case 5: {  // delete
        if (all.empty()) return false;
        src = all[pick(all.size())];
        c.items = {src};
        break;
      }
    }
    if (c.clashesWith(other)) return false;
    mine.items.insert(mine.items.end(), c.items.begin(), c.items.end());
    mine.parents.insert(mine.parents.end(), c.parents.begin(), c.parents.end());

    const std::string side = local ? "local " : "remote ";
    switch (kind) {
      case 0:
      case 2: {
        std::string path = kind == 0 ? dst : src;
        content = newContent(chance(big_ ? 10 : 0));
        std::string md5 = MD5String(content);
        contents_[md5] = content;
        if (local)
          writeFile(root_ + path.substr(1), content);
        else
          EXPECT_NE(service_->putFileAt(uid_, path, content), 0) << path;
        model_[path] = md5;
        what = side + (kind == 0 ? "add " : "edit ") + path;
        break;
      }
      case 1:
        if (local)
          fs::create_directories(root_ + dst.substr(1));
        else
          EXPECT_NE(service_->createFolderAt(uid_, dst), 0) << dst;
        model_[dst] = "";
        what = side + "mkdir " + dst;
        break;
      case 3:
      case 4: {
        std::string a = src.substr(1), b = dst.substr(1);
        if (isFolder(src)) a.pop_back(), b.pop_back();
        if (local) {
          fs::rename(root_ + a, root_ + b);
        } else if (kind == 3) {
          EXPECT_TRUE(service_->renameAt(uid_, src, nameOf(dst))) << src;
        } else {
          EXPECT_TRUE(service_->moveAt(uid_, src, parentOf(dst))) << src;
        }
        relocate(src, dst);
        what = side + (kind == 3 ? "rename " : "move ") + src + " -> " + dst;
        break;
      }
      case 5:
        if (local)
          fs::remove_all(root_ + src.substr(1));
        else
          EXPECT_TRUE(service_->removeAt(uid_, src)) << src;
        erase(src);
        what = side + "delete " + src;
        break;
    }
    return true;
  }

  Tree storeNow() {
    Tree out;
    const std::string cond = " where status = 0 and target_user_id = " + std::to_string(uid_);
    for (const auto& r : harness_->queryText("select abs_path from nd_directories" + cond))
      out[r[0].substr(root_.size() - 1)] = "";
    for (const auto& r : harness_->queryText("select abs_path, hash_md5 from nd_files" + cond))
      out[r[0].substr(root_.size() - 1)] = r[1];
    return out;
  }

  // Waits until the folder and the service equal the model and the engine
  // reported "finish" after that; then the store must equal it too.
  bool quiet(const std::string& history) {
    auto agree = [&] { return localRoot() == model_ && service_->treeOf(uid_) == model_; };
    if (!waitSettled(agree, std::chrono::seconds(120)) || !agree()) {
      ADD_FAILURE() << "the trees did not meet the model\nlocal:\n"
                    << dump(localRoot()) << "service:\n"
                    << dump(service_->treeOf(uid_)) << "model:\n"
                    << dump(model_) << "changes:\n"
                    << history;
      return false;
    }
    // The store catches up with the last row a moment after the tree.
    bool storeOk = poll([&] { return storeNow() == model_; }, std::chrono::seconds(10));
    EXPECT_TRUE(storeOk) << "store:\n" << dump(storeNow()) << "model:\n" << dump(model_);
    return storeOk;
  }
  static std::string dump(const Tree& t) {
    std::string s;
    for (const auto& [p, v] : t) s += "  " + p + " " + v.substr(0, 8) + "\n";
    return s;
  }

  bool big_ = false;
};

TEST_F(Soak, RandomChangesOnBothSidesWithKills) {
  const char* roundsEnv = std::getenv("VX_SOAK_ROUNDS");
  const char* seedEnv = std::getenv("VX_SOAK_SEED");
  const int rounds = roundsEnv ? std::atoi(roundsEnv) : 4;
  const uint64_t seed =
      seedEnv ? std::strtoull(seedEnv, nullptr, 10) : static_cast<uint64_t>(std::random_device{}());
  big_ = roundsEnv != nullptr;  // multi-chunk files only in the long run
  rng_.seed(seed);
  SCOPED_TRACE("soak seed " + std::to_string(seed) + " (VX_SOAK_SEED replays it)");

  startHarness();
  std::string history;
  for (int round = 0; round < rounds; ++round) {
    Claims localClaims, remoteClaims;
    const int n = 1 + static_cast<int>(pick(5));
    history += "round " + std::to_string(round) + "\n";
    for (int i = 0; i < 2 * n; ++i) {
      const bool local = (i % 2) == 0;
      std::string what;
      for (int tries = 0; tries < 8; ++tries) {
        if (change(local, local ? localClaims : remoteClaims, local ? remoteClaims : localClaims,
                   what)) {
          history += "  " + what + "\n";
          break;
        }
      }
      // Some changes land while the engine works on the previous ones.
      if (chance(30)) std::this_thread::sleep_for(std::chrono::milliseconds(pick(400)));
    }
    // Now and then the program dies in the middle of the work.
    if (round == 1 || chance(25)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(1500)));
      harness_->kill9();
      history += "  killed\n";
      startHarness();
    }
    if (!quiet(history)) break;
  }
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  // Every content the model holds was written by this test.
  for (const auto& [p, v] : model_) {
    if (isFolder(p)) continue;
    EXPECT_TRUE(contents_.count(v)) << p;
  }
}

}  // namespace
}  // namespace vx::testing
