// Soak: rounds of random changes on both sides (adds, edits, renames,
// moves and deletes of files and folders, locally and on the service as
// another device would make them) while the engine test program runs, with
// random SIGKILL restarts. After each round, once the engine is quiet, the
// local folder, the service and the store must all equal a model of the
// expected tree: every content written survives, nothing is duplicated.
// The engine runs as the unprivileged test user, and the local changes are
// made as that user. Each round also gives folders nobody touches a mode
// the engine cannot list or search through (0644, 0311, 000) and plants
// links to a folder outside the root; while the modes hold, nothing inside
// those folders may leave the service; then modes and links go back, and
// after each quiet point nothing outside the root has changed. The engine
// lists a link to a folder at the link's path with what it points at, so at
// the quiet point the link's path may hold, on both sides, what the link
// showed when a scan ran (or part of it, or nothing when no scan saw it);
// whatever is there then joins the model as ordinary items.
//
// Within one round the two sides never touch the same item or one inside
// the other (those are conflicts, tested elsewhere), so the expected tree
// is exact. The default run is short; VX_SOAK_ROUNDS=<n> runs n rounds and
// VX_SOAK_SEED=<seed> replays a run. A failure prints its seed.
//
// The other device also acts during the engine's own requests: the service
// holds the engine's folder deletions, renames and moves and its file
// deletions for a random moment, and meanwhile the other device writes a
// new file into the folder concerned. Whatever happens to that request,
// the new file must survive, in the folder's place after the engine's
// change (a deleted folder comes back holding it): nothing written by
// either side and not deliberately removed is lost.
//
// Now and then, after a quiet point, the other device deletes a folder this
// computer has just added to (new files and folders, a file moved in, an
// edit), either inside the engine's first request about those changes or
// while the engine is stopped. What was added, moved in or edited here
// survives: the folder comes back on the service holding it; the
// synchronised items in it nobody touched follow the deletion.
//
// Now and then, after a quiet point, the other device renames a folder and
// makes a new folder with a file at its old name, while the user removes
// that folder here or renames it, with the engine stopped or inside the
// engine's next listing. The service's rename comes back here with the
// folder's content, the new folder arrives with its file, and a folder
// renamed here also goes up as a new folder with its content.
//
// Every quiet point also asks for convergence: once the trees agree the
// engine reports "finish"; an engine that keeps reporting "partial" (work
// it parked and never ends) fails the run.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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

  // The model plus what the service holds under a link planted (and
  // removed) since the last quiet point, as far as it is what the link
  // pointed at: the link's folder and copies of the files outside the root
  // with their content. Anything else there is not expected.
  Tree expectedTree() {
    Tree out = model_;
    for (const auto& [p, v] : service_->treeOf(uid_)) {
      for (const auto& link : pendingLinks_) {
        const std::string folder = link + "/";
        if (out.count(p) || (p != folder && !within(p, folder))) continue;
        const auto seen = outsideBefore_.find(p.substr(link.size()));
        if (p == folder || (seen != outsideBefore_.end() && seen->second == v)) out[p] = v;
      }
    }
    return out;
  }
  std::string linkList() const {
    std::string s;
    for (const auto& l : pendingLinks_) s += "  " + l + "\n";
    return s;
  }
  // What a link showed, found at its path at a quiet point, is an ordinary
  // part of the tree from now on.
  void foldLinkedContent(std::string& history) {
    const Tree expected = expectedTree();
    for (const auto& [p, v] : expected) {
      if (model_.count(p)) continue;
      history += "  " + p + " holds what a link showed\n";
      ++linkedKept_;
      if (!isFolder(p)) {
        for (const auto& link : pendingLinks_) {
          if (within(p, link + "/"))
            contents_[v] = readFile(base_ + "/outside" + p.substr(link.size()));
        }
      }
    }
    model_ = expected;
    pendingLinks_.clear();
  }

  // Waits until the folder and the service equal the model and the engine
  // reported "finish" after that; then the store must equal it too.
  bool quiet(std::string& history) {
    auto agree = [&] {
      foldHeldWrites(history);
      const Tree expected = expectedTree();
      return localRoot() == expected && service_->treeOf(uid_) == expected;
    };
    if (!waitSettled(agree, std::chrono::seconds(120)) || !agree()) {
      ADD_FAILURE() << (agree() ? "the trees meet the model, but the engine did not report "
                                  "\"finish\" (last report: " +
                                      lastHubReport() + ")\n"
                                : "the trees did not meet the model (last engine report: " +
                                      lastHubReport() + ")\n")
                    << "local:\n"
                    << dump(localRoot()) << "service:\n"
                    << dump(service_->treeOf(uid_)) << "model:\n"
                    << dump(model_) << "links since the last quiet point:\n"
                    << linkList() << "changes:\n"
                    << history;
      return false;
    }
    foldLinkedContent(history);
    // The store catches up with the last row a moment after the tree.
    bool storeOk = poll([&] { return storeNow() == model_; }, std::chrono::seconds(10));
    EXPECT_TRUE(storeOk) << "store:\n" << dump(storeNow()) << "model:\n" << dump(model_);
    return storeOk;
  }
  // The engine's latest "finish" or "partial" report since its start.
  std::string lastHubReport() {
    const auto l = harness_->lines();
    for (auto it = l.rbegin(); it != l.rend(); ++it) {
      if (*it == "hub finish" || *it == "hub partial") return *it;
    }
    return "none";
  }

  static std::string dump(const Tree& t) {
    std::string s;
    for (const auto& [p, v] : t) s += "  " + p + " " + v.substr(0, 8) + "\n";
    return s;
  }

  bool big_ = false;

  // Writes of the other device made while the service held one of the
  // engine's requests (on the service's thread); folded into the model by
  // the test thread.
  std::mutex heldMutex_;
  Tree heldWrites_;
  std::string heldHistory_;
  int heldCounter_ = 0;

  void foldHeldWrites(std::string& history) {
    std::lock_guard lock(heldMutex_);
    for (const auto& [p, v] : heldWrites_) model_[p] = v;
    heldWrites_.clear();
    history += heldHistory_;
    heldHistory_.clear();
  }

  // The service path of folder (or file) `id` at this moment; empty when
  // there is none.
  std::string servicePathOf(int64_t id, bool folder) {
    for (const auto& [p, v] : service_->treeOf(uid_)) {
      if (isFolder(p) != folder) continue;
      if ((folder ? service_->folderIDAt(uid_, p) : service_->fileIDAt(uid_, p)) == id) return p;
    }
    return {};
  }

  // Runs on the service's thread while it holds one of the engine's
  // requests: writes a new file into the folder the request is about, at
  // the place that folder has once the engine's change is made.
  void writeDuringHold(const movari::local::RecordedRequest& r) {
    auto c = nlohmann::json::parse(r.form.count("c") ? r.form.at("c") : "", nullptr, false);
    if (c.is_discarded()) return;
    const bool onFile = r.command() == "700";
    const auto& item = c.value(onFile ? "files" : "dirs", nlohmann::json::array());
    if (!item.is_array() || item.empty() || !item[0].is_object()) return;
    const int64_t id = item[0].value("id", int64_t{0});
    const int operation = item[0].value("operation", 0);
    std::string folder = servicePathOf(id, !onFile);
    if (folder.empty()) return;
    if (onFile) folder = parentOf(folder);
    // Where the folder is after the engine's change: a renamed or moved one
    // at its new place; a deleted one (or a file's folder) where it was.
    std::string after = folder;
    if (!onFile && operation == 3) {
      after = parentOf(folder) + item[0].value("name", std::string()) + "/";
    } else if (!onFile && operation == 2) {
      const int64_t pid = item[0].value("pid", int64_t{0});
      const std::string to = pid == 0 ? "/" : servicePathOf(pid, true);
      if (to.empty()) return;
      after = to + nameOf(folder) + "/";
    }
    std::string name;
    {
      std::lock_guard lock(heldMutex_);
      name = "h" + std::to_string(++heldCounter_) + ".txt";
    }
    const std::string content = "written by the other device during a held request " + name;
    if (service_->putFileAt(uid_, folder + name, content) == 0) return;
    std::lock_guard lock(heldMutex_);
    heldWrites_[after + name] = MD5String(content);
    contents_held_[MD5String(content)] = content;
    // The folder (and every folder above it) must exist again for it.
    for (std::string p = after; p != "/"; p = parentOf(p)) heldWrites_[p] = "";
    heldHistory_ += "  remote add " + folder + name + " while request " + r.command() + " op " +
                    std::to_string(operation) + " was held\n";
  }

  // Arms holds of the engine's next folder deletion, rename or move and of
  // its next file deletion, each for a random moment.
  void armHolds() {
    for (const auto& [command, op] :
         std::vector<std::pair<std::string, std::string>>{{"10", "\"operation\":4"},
                                                          {"10", "\"operation\":3"},
                                                          {"10", "\"operation\":2"},
                                                          {"700", "\"operation\":4"}}) {
      if (!chance(40)) continue;
      movari::local::Fault f;
      f.command = command;
      f.bodyContains = op;
      f.delayMs = static_cast<int>(pick(300));
      f.times = 1;
      f.whileHeld = [this](const movari::local::RecordedRequest& r) { writeDuringHold(r); };
      service_->addFault(f);
    }
  }
  std::map<std::string, std::string> contents_held_;  // MD5 -> bytes, under heldMutex_

  // ---- The other device deletes a folder this computer just added to ----

  // After a quiet point: this computer adds to a folder (a new file, now and
  // then a new folder with a file, a file in a subfolder, a file moved in
  // from elsewhere, an edit) and the other device deletes that folder,
  // inside the engine's first request about those changes or while the
  // engine is stopped. Then the trees must meet at the model: the folder
  // holding only what was added, moved in or edited here.
  bool deleteFolderAddedTo(std::string& history) {
    std::vector<std::string> candidates;
    for (const auto& [p, v] : model_)
      if (isFolder(p)) candidates.push_back(p);
    if (candidates.empty()) return true;
    const std::string folder = candidates[pick(candidates.size())];
    // While the engine runs, the changes below must be seen by its watcher,
    // also in folders whose modes kept it out when it started.
    const bool running = chance(50);
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    auto deleteFolder = [this, folder, deleted] {
      if (!deleted->exchange(true)) {
        EXPECT_TRUE(service_->removeAt(uid_, folder)) << folder;
      }
    };
    if (running) {
      // The engine is idle: its first upload, change, commit or folder
      // request is about what is made below.
      for (const char* command : {"100", "500", "700", "10"}) {
        movari::local::Fault f;
        f.command = command;
        f.times = 1;
        f.whileHeld = [deleteFolder](const movari::local::RecordedRequest&) { deleteFolder(); };
        service_->addFault(f);
      }
    } else {
      harness_->kill9();
      history += "  killed\n";
    }
    Tree kept;  // what this computer makes below the folder
    {
      ActingAsUnprivilegedUser as(unprivileged_);
      auto write = [&](const std::string& path, const std::string& what) {
        const std::string content = newContent(false);
        contents_[MD5String(content)] = content;
        writeFile(root_ + path.substr(1), content);
        kept[path] = MD5String(content);
        history += "  local " + what + " " + path + "\n";
      };
      write(freshName(folder, false), "add");
      if (chance(50)) {
        const std::string sub = freshName(folder, true);
        kept[sub] = "";
        write(freshName(sub, false), "add");
      }
      std::vector<std::string> inside, subfolders, outside;
      for (const auto& [p, v] : model_) {
        if (!within(p, folder)) {
          if (!isFolder(p)) outside.push_back(p);
        } else if (isFolder(p)) {
          subfolders.push_back(p);
        } else {
          inside.push_back(p);
        }
      }
      if (!subfolders.empty() && chance(50)) {
        write(freshName(subfolders[pick(subfolders.size())], false), "add");
      }
      if (!inside.empty() && chance(50)) write(inside[pick(inside.size())], "edit");
      if (!outside.empty() && chance(50)) {
        const std::string from = outside[pick(outside.size())];
        const std::string to = folder + nameOf(from);
        if (!model_.count(to) && !kept.count(to)) {
          fs::rename(root_ + from.substr(1), root_ + to.substr(1));
          kept[to] = model_[from];
          model_.erase(from);
          history += "  local move " + from + " -> " + to + "\n";
        }
      }
    }
    history += "  remote delete " + folder +
               (running ? " inside the engine's first request about that\n"
                        : " while the engine is stopped\n");
    if (running) {
      EXPECT_TRUE(poll([&] { return deleted->load(); }, std::chrono::seconds(60)))
          << "the engine sent no request about the changes\n"
          << history;
    } else {
      deleteFolder();
      startHarness();
    }
    erase(folder);
    for (const auto& [p, v] : kept) {
      model_[p] = v;
      for (std::string up = parentOf(p); up.size() >= folder.size(); up = parentOf(up)) {
        model_[up] = "";
      }
    }
    ++foldersDeletedWhileAddedTo_;
    const bool ok = quiet(history);
    service_->clearFaults();
    return ok;
  }

  int foldersDeletedWhileAddedTo_ = 0;

  // ---- The other device renames a folder and makes a new one at its old
  // name, while this computer removes or renames the folder ----

  // After a quiet point: the other device renames folder F to R and makes a
  // new folder F with a new file in it, while the user removes F here or
  // renames it to L. Either the engine is stopped meanwhile, or both sides
  // act while the service holds the engine's next listing, so that the pull
  // finds F gone here. The pull comes first: R comes back here with what F
  // held, the new F arrives with its file, and a folder renamed here goes up
  // as a new folder L with its content; nothing of the new F's is taken
  // along to R.
  bool renameFolderAndReuseItsName(std::string& history) {
    std::vector<std::string> candidates;
    for (const auto& [p, v] : model_)
      if (isFolder(p)) candidates.push_back(p);
    if (candidates.empty()) {
      // A folder with a file, from the other device, so that the short
      // run always has one.
      const std::string made = freshName("/", true);
      const std::string inside = freshName(made, false);
      const std::string text = "in " + made;
      contents_[MD5String(text)] = text;
      EXPECT_NE(service_->putFileAt(uid_, inside, text), 0) << inside;
      model_[made] = "";
      model_[inside] = MD5String(text);
      history += "  remote add " + inside + "\n";
      if (!quiet(history)) return false;
      candidates.push_back(made);
    }
    const std::string folder = candidates[pick(candidates.size())];
    const std::string parent = parentOf(folder);
    const std::string renamedThere = freshName(parent, true);
    const bool renameHere = chance(50);
    const std::string renamedHere = renameHere ? freshName(parent, true) : std::string();
    const std::string newFile = folder + "n" + std::to_string(++counter_) + ".txt";
    const std::string content = "the other device's new folder " + newFile;
    contents_[MD5String(content)] = content;
    const bool running = chance(50);

    auto remote = [this, folder, renamedThere, newFile, content] {
      EXPECT_TRUE(service_->renameAt(uid_, folder, nameOf(renamedThere))) << folder;
      EXPECT_NE(service_->createFolderAt(uid_, folder), 0) << folder;
      EXPECT_NE(service_->putFileAt(uid_, newFile, content), 0) << newFile;
    };
    auto local = [this, folder, renamedHere] {
      ActingAsUnprivilegedUser as(unprivileged_);
      std::string a = folder.substr(1);
      a.pop_back();
      if (renamedHere.empty()) {
        fs::remove_all(root_ + a);
      } else {
        std::string b = renamedHere.substr(1);
        b.pop_back();
        fs::rename(root_ + a, root_ + b);
      }
    };
    const std::string localWhat = renamedHere.empty()
                                      ? "local delete " + folder
                                      : "local rename " + folder + " -> " + renamedHere;
    const std::string remoteWhat = "remote rename " + folder + " -> " + renamedThere + ", mkdir " +
                                   folder + ", add " + newFile;
    if (running) {
      // Both sides act inside the engine's next listing, which a new folder
      // elsewhere asks for.
      auto done = std::make_shared<std::atomic<bool>>(false);
      movari::local::Fault f;
      f.command = "1";
      f.times = 1;
      f.whileHeld = [remote, local, done](const movari::local::RecordedRequest&) {
        remote();
        local();
        done->store(true);
      };
      service_->addFault(f);
      const std::string trigger = freshName("/", true);
      EXPECT_NE(service_->createFolderAt(uid_, trigger), 0) << trigger;
      model_[trigger] = "";
      history += "  remote mkdir " + trigger + "\n  " + localWhat + " and " + remoteWhat +
                 " inside the engine's next listing\n";
      EXPECT_TRUE(poll([&] { return done->load(); }, std::chrono::seconds(60)))
          << "the engine did not list the service\n"
          << history;
    } else {
      harness_->kill9();
      local();
      remote();
      history +=
          "  killed\n  " + localWhat + " and " + remoteWhat + " while the engine is stopped\n";
      startHarness();
    }
    if (!renamedHere.empty()) {
      Tree copy;
      for (const auto& [p, v] : model_)
        if (within(p, folder)) copy[renamedHere + p.substr(folder.size())] = v;
      model_.insert(copy.begin(), copy.end());
    }
    relocate(folder, renamedThere);
    model_[folder] = "";
    model_[newFile] = MD5String(content);
    ++foldersRenamedAndReused_;
    const bool ok = quiet(history);
    service_->clearFaults();
    return ok;
  }

  int foldersRenamedAndReused_ = 0;

  // ---- Folder modes and links (the engine runs as the unprivileged user) ----

  std::map<std::string, mode_t> restricted_;  // folder -> mode it has this round
  std::vector<std::string> links_;            // links planted this round
  // Links removed since the last quiet point (paths without "/").
  std::vector<std::string> pendingLinks_;
  int linkedKept_ = 0;  // items found holding what a link showed

  // Gives up to two folders that neither side touches this round a mode
  // that keeps the engine from listing or searching them (0644, 0311 or
  // 000), and now and then plants a link to the folder outside the root.
  void restrictAndLink(const Claims& local, const Claims& remote, std::string& history) {
    static constexpr mode_t kModes[] = {0644, 0311, 0};
    for (int i = 0; i < 2; ++i) {
      auto fl = folders();
      const std::string f = fl[pick(fl.size())];
      if (f == "/") continue;
      Claims c;
      c.items = {f};
      if (c.clashesWith(local) || c.clashesWith(remote)) continue;
      bool nested = false;
      for (const auto& [r, m] : restricted_)
        nested = nested || within(f, r) || within(r, f) || r == f;
      if (nested) continue;
      const mode_t mode = kModes[pick(3)];
      ASSERT_EQ(::chmod((root_ + f.substr(1)).c_str(), mode), 0) << f;
      restricted_[f] = mode;
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode));
      history += std::string("  chmod ") + octal + " " + f + "\n";
    }
    if (chance(50)) {
      auto fl = folders();
      const std::string f = fl[pick(fl.size())];
      for (const auto& [r, m] : restricted_)
        if (within(f, r) || f == r) return;
      // Only in a folder neither side changes this round (one the other
      // device just made may not be here yet).
      const std::string link = f + "link" + std::to_string(++counter_);
      Claims c;
      c.items = {link};
      if (f != "/") c.parents = {f};
      if (c.clashesWith(local) || c.clashesWith(remote)) return;
      ActingAsUnprivilegedUser as(unprivileged_);
      std::error_code ec;
      fs::create_directory_symlink(base_ + "/outside", root_ + link.substr(1), ec);
      ASSERT_FALSE(ec) << link << ": " << ec.message();
      links_.push_back(link);
      history += "  link " + link + " -> outside\n";
    }
  }

  // Once the engine has looked at the whole root after the modes changed
  // (a file written after them is on the service and the round ended),
  // everything inside the restricted folders is still on the service as it
  // was: the engine cannot see it, so it must not take it for deleted.
  bool restrictedKept(std::string& history) {
    if (restricted_.empty()) return true;
    const std::string marker = freshName("/", false);
    const std::string content = "marker " + marker;
    {
      ActingAsUnprivilegedUser as(unprivileged_);
      writeFile(root_ + marker.substr(1), content);
    }
    contents_[MD5String(content)] = content;
    model_[marker] = MD5String(content);
    history += "  local add " + marker + " (after the modes)\n";
    const size_t lines = harness_->lineCount();
    bool seen =
        poll([&] { return service_->treeOf(uid_).count(marker) > 0; }, std::chrono::seconds(90)) &&
        harness_->waitLines([lines](const std::vector<std::string>& l) {
          for (size_t i = lines; i < l.size(); ++i)
            if (l[i] == "hub finish" || l[i] == "hub partial") return true;
          return false;
        });
    EXPECT_TRUE(seen) << "the marker file was not synchronised\n" << history;
    auto tree = service_->treeOf(uid_);
    bool kept = true;
    for (const auto& [path, md5] : model_) {
      for (const auto& [r, m] : restricted_) {
        if (path != r && !within(path, r)) continue;
        auto it = tree.find(path);
        if (it == tree.end() || it->second != md5) {
          ADD_FAILURE() << path << " left the service while its folder " << r
                        << " could not be read\n"
                        << history;
          kept = false;
        }
      }
    }
    return seen && kept;
  }

  // Modes back to normal and the links gone, before the quiet point.
  void restoreAndUnlink(std::string& history) {
    for (const auto& [f, m] : restricted_) {
      EXPECT_EQ(::chmod((root_ + f.substr(1)).c_str(), 0755), 0) << f;
    }
    for (const auto& l : links_) {
      fs::remove(root_ + l.substr(1));
      pendingLinks_.push_back(l);
    }
    if (!restricted_.empty() || !links_.empty()) history += "  modes restored, links removed\n";
    restricted_.clear();
    links_.clear();
  }

  // Nothing outside the root changed.
  void expectOutsideUnchanged(const std::string& history) {
    EXPECT_EQ(localTree(base_ + "/outside", ""), outsideBefore_)
        << "something outside the root changed\n"
        << history;
  }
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

  runUnprivileged();
  startHarness();
  std::string history;
  for (int round = 0; round < rounds; ++round) {
    Claims localClaims, remoteClaims;
    const int n = 1 + static_cast<int>(pick(5));
    history += "round " + std::to_string(round) + "\n";
    if (roundsEnv) {
      // Progress of a long run.
      std::printf("soak round %d\n", round);
      std::fflush(stdout);
    }
    armHolds();
    for (int i = 0; i < 2 * n; ++i) {
      const bool local = (i % 2) == 0;
      std::string what;
      ActingAsUnprivilegedUser as(local && unprivileged_);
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
    restrictAndLink(localClaims, remoteClaims, history);
    if (!restrictedKept(history)) break;
    // Now and then the program dies in the middle of the work.
    if (round == 1 || chance(25)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(1500)));
      harness_->kill9();
      history += "  killed\n";
      startHarness();
    }
    restoreAndUnlink(history);
    bool ok = quiet(history);
    // Holds not used this round are dropped; a write made by one that fired
    // after the check is waited for as well.
    service_->clearFaults();
    bool late = false;
    {
      std::lock_guard lock(heldMutex_);
      late = !heldWrites_.empty();
    }
    if (ok && late) ok = quiet(history);
    if (ok && (round == 2 || chance(30))) ok = deleteFolderAddedTo(history);
    if (ok && (round == 3 || chance(20))) ok = renameFolderAndReuseItsName(history);
    if (!ok) break;
    expectOutsideUnchanged(history);
  }
  std::printf(
      "soak seed %llu: %d rounds, %d writes during held requests, %d items kept from links, %d "
      "folders deleted elsewhere while added to here, %d folders renamed elsewhere and their "
      "names reused while removed or renamed here\n",
      static_cast<unsigned long long>(seed), rounds, heldCounter_, linkedKept_,
      foldersDeletedWhileAddedTo_, foldersRenamedAndReused_);
  ASSERT_EQ(harness_->stop(), 0);
  expectTreesAgree();
  // Every content the model holds was written by this test.
  for (const auto& [p, v] : model_) {
    if (isFolder(p)) continue;
    EXPECT_TRUE(contents_.count(v) || contents_held_.count(v)) << p;
  }
}

}  // namespace
}  // namespace vx::testing
