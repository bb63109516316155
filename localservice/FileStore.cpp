// Spaces, quota and the folder tree of the file store. Versions, chunks and
// whole contents are in FileStoreVersions.cpp.
#include "localservice/FileStore.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <set>

#include "localservice/FileStoreUnit.h"

namespace movari::local {

namespace {

// Names have no UNIQUE constraint and the tables no foreign keys, so the code keeps both rules:
// nameTakenLocked guards names, and the delete methods remove dependent rows. A parent_id of 0 is
// the root, which has no row, and an fs_files.version of 0 means that nothing has been committed
// yet. IF NOT EXISTS leaves an existing table as it is, so a column added here does not reach a
// database that already has the table.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS fs_spaces(
  id INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL,
  owner_id INTEGER NOT NULL,
  max_kb INTEGER NOT NULL DEFAULT 0,
  current_kb INTEGER NOT NULL DEFAULT 0,
  used_bytes INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS fs_folders(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  space_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS fs_folders_parent ON fs_folders(space_id, parent_id);
CREATE TABLE IF NOT EXISTS fs_files(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  space_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  extension TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  md5 TEXT NOT NULL DEFAULT '',
  attribute INTEGER NOT NULL DEFAULT 0,
  next_version INTEGER NOT NULL DEFAULT 1,
  created_ms INTEGER NOT NULL,
  modified_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS fs_files_parent ON fs_files(space_id, parent_id);
CREATE TABLE IF NOT EXISTS fs_versions(
  file_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  state INTEGER NOT NULL,
  size INTEGER NOT NULL,
  md5 TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  PRIMARY KEY(file_id, version));
CREATE TABLE IF NOT EXISTS fs_chunks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL,
  version INTEGER NOT NULL,
  idx INTEGER NOT NULL,
  size INTEGER NOT NULL,
  md5 TEXT NOT NULL,
  checksum INTEGER NOT NULL,
  blob TEXT);
CREATE INDEX IF NOT EXISTS fs_chunks_version ON fs_chunks(file_id, version, idx);
CREATE INDEX IF NOT EXISTS fs_chunks_blob ON fs_chunks(blob);
CREATE TABLE IF NOT EXISTS fs_blobs(
  sha256 TEXT PRIMARY KEY,
  md5 TEXT NOT NULL,
  size INTEGER NOT NULL,
  checksum INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS fs_blobs_md5 ON fs_blobs(md5, size);
)sql";

// Bounds the climb from a folder to the root, so that a parent chain running in a circle ends.
constexpr int kMaxDepth = 4096;
// Quota of a team space when the store first uses it: 10 GiB.
constexpr int64_t kTeamSpaceDefaultKB = 10LL * 1024 * 1024;

// Reads by position: indexes 0 to 5 follow kFolderColumns, and a column added or moved there must
// change here too.
FolderRecord readFolder(const Statement& s) {
  FolderRecord f;
  f.id = s.int64(0);
  f.spaceID = s.int64(1);
  f.parentID = s.int64(2);
  f.name = s.text(3);
  f.createdMs = s.int64(4);
  f.modifiedMs = s.int64(5);
  return f;
}

constexpr const char* kFolderColumns = "id, space_id, parent_id, name, created_ms, modified_ms";

// Paired in the same way with VX_FILE_COLUMNS, indexes 0 to 10; a query selecting other columns
// cannot be read with it.
FileRecord readFile(const Statement& s) {
  FileRecord f;
  f.id = s.int64(0);
  f.spaceID = s.int64(1);
  f.parentID = s.int64(2);
  f.name = s.text(3);
  f.extension = s.text(4);
  f.version = s.int64(5);
  f.size = s.int64(6);
  f.md5 = s.text(7);
  // SQLite integers are signed 64-bit, so an attribute with its top bit set comes back negative;
  // the cast restores the unsigned value.
  f.attribute = static_cast<uint64_t>(s.int64(8));
  f.createdMs = s.int64(9);
  f.modifiedMs = s.int64(10);
  return f;
}

// A macro and not a constant like kFolderColumns, because queries join it to their text as
// adjacent string literals. next_version is left out, so a FileRecord does not carry it.
#define VX_FILE_COLUMNS                                                                   \
  "id, space_id, parent_id, name, extension, version, size, md5, attribute, created_ms, " \
  "modified_ms"

// Path components of "/a/b/" or "/a/b/c.txt"; empty components are skipped.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  // For "/a//b/" the pieces are "", "a", "", "b" and "", of which "a" and "b" are kept. At the
  // last piece end becomes the path's size, so start passes it and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Rounds up to whole KB: 1 and 1024 bytes give 1, 1025 bytes give 2.
int64_t ceilKB(int64_t bytes) { return bytes <= 0 ? 0 : (bytes + 1023) / 1024; }

// Bytes from 0x80 up stay as they are, so UTF-8 sequences survive, but letters outside ASCII still
// compare by case. The unsigned parameter keeps the argument of std::tolower in its defined range.
std::string lowerASCII(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return s;
}

}  // namespace

FileStore::FileStore(Database& db, const ServiceClock& clock, ChunkStore& chunks,
                     const GroupStore& groups)
    : db_(db), clock_(clock), chunks_(chunks), groups_(groups), changes_(db) {}

// The tables, including those of changes_, are created in one transaction, so a failure does not
// leave half a schema behind.
bool FileStore::open(std::string& error) {
  auto guard = db_.lock();
  if (!db_.exec("BEGIN") || !db_.exec(kSchema) || !changes_.createSchema() || !db_.exec("COMMIT")) {
    // The message is fetched before the ROLLBACK, since that statement would replace SQLite's last
    // error.
    error = std::string("cannot create the file store tables: ") +
            (db_.handle() ? sqlite3_errmsg(db_.handle()) : "no database");
    db_.exec("ROLLBACK");
    return false;
  }
  return true;
}

// A name has to be a single path component, because paths are built by joining names with slashes.
// The limit counts bytes: 100 characters of three bytes each are 300 bytes and refused.
bool FileStore::validName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// ---- Spaces ---------------------------------------------------------------

bool FileStore::ensureSpaceLocked(int64_t spaceID) {
  {
    // The fs_spaces row is made on first use. An id without one must be known to space() as an
    // account or a team, otherwise the result is false and nothing is written. Name and owner are
    // copies from that moment; space() keeps reading the current ones from their source.
    Statement s(db_, "SELECT 1 FROM fs_spaces WHERE id = ?");
    s.bind(1, spaceID);
    if (s.step()) return true;
  }
  auto found = space(spaceID);
  if (!found) return false;
  Statement ins(db_,
                "INSERT OR IGNORE INTO fs_spaces(id, kind, name, owner_id, max_kb, created_ms) "
                "VALUES(?, ?, ?, ?, ?, ?)");
  return ins.bind(1, spaceID)
      .bind(2, static_cast<int64_t>(found->kind))
      .bind(3, found->name)
      .bind(4, found->ownerID)
      .bind(5, found->kind == SpaceKind::Team ? kTeamSpaceDefaultKB : 0)
      .bind(6, clock_.nowMs())
      .run();
}

// More than a query: a granted access also makes sure that the fs_spaces row exists. Id 0 is
// refused first, as two zeros would otherwise pass for an account addressing its own space.
bool FileStore::canAccess(int64_t accountID, int64_t spaceID) {
  if (accountID == 0 || spaceID == 0) return false;
  auto guard = db_.lock();
  if (spaceID == accountID) return ensureSpaceLocked(spaceID);
  // Membership is tested first, so a stranger's request does not create the row.
  return groups_.isMember(spaceID, accountID) && ensureSpaceLocked(spaceID);
}

std::vector<SpaceRecord> FileStore::spacesOf(int64_t accountID) {
  auto guard = db_.lock();
  std::vector<SpaceRecord> out;
  auto own = space(accountID);
  // The id must be an account; a team's id gives an empty list. The account's own space comes
  // first, then its teams.
  if (!own || own->kind != SpaceKind::Personal) return out;
  out.push_back(*own);
  for (const TeamSpace& t : groups_.spacesOf(accountID)) {
    out.push_back({t.id, SpaceKind::Team, t.name, t.ownerID});
  }
  return out;
}

// Accounts are asked before teams, so an id found in both would be a personal space. The lock is
// taken here although callers such as ensureSpaceLocked may hold it already, so it has to allow
// nesting on one thread.
std::optional<SpaceRecord> FileStore::space(int64_t spaceID) {
  auto guard = db_.lock();
  {
    Statement a(db_, "SELECT display_name FROM accounts WHERE id = ?");
    a.bind(1, spaceID);
    if (a.step()) return SpaceRecord{spaceID, SpaceKind::Personal, a.text(0), spaceID};
  }
  if (auto t = groups_.byID(spaceID)) {
    return SpaceRecord{t->id, SpaceKind::Team, t->name, t->ownerID};
  }
  return std::nullopt;
}

// The exact byte count is in fs_spaces for both kinds of space, but the KB figures are in
// fs_spaces only for a team and in accounts for a personal space. setQuota and addUsedBytesLocked
// make the same split, and the three must stay in step.
std::optional<QuotaFigures> FileStore::quotaLocked(int64_t spaceID) {
  if (!ensureSpaceLocked(spaceID)) return std::nullopt;
  Statement s(db_, "SELECT kind, max_kb, current_kb, used_bytes FROM fs_spaces WHERE id = ?");
  s.bind(1, spaceID);
  if (!s.step()) return std::nullopt;
  QuotaFigures q;
  q.usedBytes = s.int64(3);
  if (s.int64(0) == static_cast<int64_t>(SpaceKind::Team)) {
    q.maxKB = s.int64(1);
    q.currentKB = s.int64(2);
    return q;
  }
  Statement a(db_, "SELECT max_quota, current_quota FROM accounts WHERE id = ?");
  a.bind(1, spaceID);
  if (!a.step()) return std::nullopt;
  q.maxKB = a.int64(0);
  q.currentKB = a.int64(1);
  return q;
}

std::optional<QuotaFigures> FileStore::quota(int64_t spaceID) {
  auto guard = db_.lock();
  return quotaLocked(spaceID);
}

// Sets only the KB figures and leaves used_bytes alone, so the two need not agree afterwards;
// later uploads and deletions move the new figure up or down.
FsStatus FileStore::setQuota(int64_t spaceID, int64_t currentKB, int64_t maxKB) {
  Unit unit(*this);
  auto s = space(spaceID);
  if (!s || !ensureSpaceLocked(spaceID)) return unit.finish(FsStatus::NotFound);
  bool ok;
  if (s->kind == SpaceKind::Team) {
    Statement up(db_, "UPDATE fs_spaces SET current_kb = ?, max_kb = ? WHERE id = ?");
    ok = up.bind(1, currentKB).bind(2, maxKB).bind(3, spaceID).run();
  } else {
    Statement up(db_, "UPDATE accounts SET current_quota = ?, max_quota = ? WHERE id = ?");
    ok = up.bind(1, currentKB).bind(2, maxKB).bind(3, spaceID).run();
  }
  return unit.finish(ok ? FsStatus::OK : FsStatus::Failed);
}

// Adjusts the byte count and moves the KB figure by the difference of the rounded values. From
// 1000 bytes, adding 100 gives 1100 and ceilKB goes from 1 to 2, so 1 KB is added; 100 more gives
// 1200, still 2, and adds nothing. Adding a difference keeps a figure given by setQuota: 500
// becomes 501 and is not replaced by 2.
void FileStore::addUsedBytesLocked(int64_t spaceID, int64_t deltaBytes) {
  if (deltaBytes == 0) return;
  auto q = quotaLocked(spaceID);
  if (!q) return;
  // Never below zero: 500 bytes less 800 gives 0, and the KB difference is -1.
  const int64_t used = std::max<int64_t>(0, q->usedBytes + deltaBytes);
  const int64_t deltaKB = ceilKB(used) - ceilKB(q->usedBytes);
  {
    Statement up(db_, "UPDATE fs_spaces SET used_bytes = ? WHERE id = ?");
    up.bind(1, used).bind(2, spaceID).run();
  }
  auto s = space(spaceID);
  if (s && s->kind == SpaceKind::Team) {
    Statement up(db_, "UPDATE fs_spaces SET current_kb = MAX(0, current_kb + ?) WHERE id = ?");
    up.bind(1, deltaKB).bind(2, spaceID).run();
  } else {
    Statement up(db_, "UPDATE accounts SET current_quota = MAX(0, current_quota + ?) WHERE id = ?");
    up.bind(1, deltaKB).bind(2, spaceID).run();
  }
}

// ---- Tree reads -------------------------------------------------------------

std::vector<FolderRecord> FileStore::allFolders(int64_t spaceID) {
  auto guard = db_.lock();
  Statement s(db_, (std::string("SELECT ") + kFolderColumns +
                    " FROM fs_folders WHERE space_id = ? ORDER BY id")
                       .c_str());
  s.bind(1, spaceID);
  std::vector<FolderRecord> out;
  while (s.step()) out.push_back(readFolder(s));
  return out;
}

std::vector<FileRecord> FileStore::allFiles(int64_t spaceID) {
  auto guard = db_.lock();
  // Files with version 0, whose first upload is not committed, are left out.
  Statement s(db_, "SELECT " VX_FILE_COLUMNS
                   " FROM fs_files WHERE space_id = ? AND version > 0 ORDER BY id");
  s.bind(1, spaceID);
  std::vector<FileRecord> out;
  while (s.step()) out.push_back(readFile(s));
  return out;
}

// The space is part of the condition, so an id that belongs to another space reads as missing. The
// methods that take ids from a request rest on this.
std::optional<FolderRecord> FileStore::folderLocked(int64_t spaceID, int64_t folderID) {
  Statement s(db_, (std::string("SELECT ") + kFolderColumns +
                    " FROM fs_folders WHERE id = ? AND space_id = ?")
                       .c_str());
  s.bind(1, folderID).bind(2, spaceID);
  if (!s.step()) return std::nullopt;
  return readFolder(s);
}

std::optional<FileRecord> FileStore::fileLocked(int64_t spaceID, int64_t fileID,
                                                bool committedOnly) {
  Statement s(db_, "SELECT " VX_FILE_COLUMNS " FROM fs_files WHERE id = ? AND space_id = ?");
  s.bind(1, fileID).bind(2, spaceID);
  if (!s.step()) return std::nullopt;
  FileRecord f = readFile(s);
  // With committedOnly false the caller also gets a file that has a row but no committed version.
  if (committedOnly && f.version == 0) return std::nullopt;
  return f;
}

std::optional<FolderRecord> FileStore::folder(int64_t spaceID, int64_t folderID) {
  auto guard = db_.lock();
  return folderLocked(spaceID, folderID);
}

std::optional<FileRecord> FileStore::file(int64_t spaceID, int64_t fileID) {
  auto guard = db_.lock();
  return fileLocked(spaceID, fileID, true);
}

FsStatus FileStore::children(int64_t spaceID, int64_t folderID, std::vector<FolderRecord>& folders,
                             std::vector<FileRecord>& files) {
  auto guard = db_.lock();
  // The root has no row and is not looked up, so folder 0 answers OK even in an empty space. On
  // NotFound the caller's vectors keep their content, as they are cleared only afterwards.
  if (folderID != 0 && !folderLocked(spaceID, folderID)) return FsStatus::NotFound;
  folders.clear();
  files.clear();
  Statement d(db_, (std::string("SELECT ") + kFolderColumns +
                    " FROM fs_folders WHERE space_id = ? AND parent_id = ? ORDER BY id")
                       .c_str());
  d.bind(1, spaceID).bind(2, folderID);
  while (d.step()) folders.push_back(readFolder(d));
  Statement f(db_, "SELECT " VX_FILE_COLUMNS
                   " FROM fs_files WHERE space_id = ? AND parent_id = ? AND version > 0 "
                   "ORDER BY id");
  f.bind(1, spaceID).bind(2, folderID);
  while (f.step()) files.push_back(readFile(f));
  return FsStatus::OK;
}

// Climbs from the folder to the root and joins the names in reverse: folder "b" inside "a" gives
// "/a/b/", and folder 0 gives "/". If a parent is missing, the path starts at the last folder
// found.
std::string FileStore::folderPathLocked(int64_t spaceID, int64_t folderID) {
  std::vector<std::string> names;
  int64_t id = folderID;
  for (int depth = 0; id != 0 && depth < kMaxDepth; ++depth) {
    auto f = folderLocked(spaceID, id);
    if (!f) break;
    names.push_back(f->name);
    id = f->parentID;
  }
  std::string path = "/";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += *it + "/";
  return path;
}

// Parent and name come from the record passed in, not from its row. After a change to the row the
// record must be updated too, or the old path comes out.
std::string FileStore::filePathLocked(const FileRecord& file) {
  return folderPathLocked(file.spaceID, file.parentID) + file.fullName();
}

std::string FileStore::folderPath(int64_t spaceID, int64_t folderID) {
  auto guard = db_.lock();
  return folderPathLocked(spaceID, folderID);
}

std::string FileStore::filePath(const FileRecord& file) {
  auto guard = db_.lock();
  return filePathLocked(file);
}

// Walks down one component at a time: for "/a/b" it looks for "a" under parent 0, then for "b"
// under the id of "a". Names must match exactly, and the lowest id wins should two siblings share
// a name. The root gives no result, so callers treat "/" themselves.
std::optional<FolderRecord> FileStore::folderByPath(int64_t spaceID, const std::string& path) {
  auto guard = db_.lock();
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::optional<FolderRecord> current;
  int64_t parent = 0;
  for (const auto& name : parts) {
    Statement s(db_, (std::string("SELECT ") + kFolderColumns +
                      " FROM fs_folders WHERE space_id = ? AND parent_id = ? AND name = ? "
                      "ORDER BY id LIMIT 1")
                         .c_str());
    s.bind(1, spaceID).bind(2, parent).bind(3, name);
    if (!s.step()) return std::nullopt;
    current = readFolder(s);
    parent = current->id;
  }
  return current;
}

std::optional<FileRecord> FileStore::fileByPath(int64_t spaceID, const std::string& path) {
  auto guard = db_.lock();
  auto parts = components(path);
  // A trailing slash names a folder, so "/a/b/" finds no file even if "b" is one.
  if (parts.empty() || (!path.empty() && path.back() == '/')) return std::nullopt;
  const std::string last = parts.back();
  parts.pop_back();
  int64_t parent = 0;
  // A file directly in the root keeps parent 0, since folderByPath would find nothing for "/".
  if (!parts.empty()) {
    std::string folderPath = "/";
    for (const auto& p : parts) folderPath += p + "/";
    auto f = folderByPath(spaceID, folderPath);
    if (!f) return std::nullopt;
    parent = f->id;
  }
  // The full name is put together in SQL, so the place where name and extension were split does
  // not matter: "a.b" with "txt" and "a" with "b.txt" both match "a.b.txt".
  Statement s(db_, "SELECT " VX_FILE_COLUMNS
                   " FROM fs_files WHERE space_id = ? AND parent_id = ? AND version > 0 AND "
                   "(CASE WHEN extension = '' THEN name ELSE name || '.' || extension END) = ? "
                   "ORDER BY id LIMIT 1");
  s.bind(1, spaceID).bind(2, parent).bind(3, last);
  if (!s.step()) return std::nullopt;
  return readFile(s);
}

// Folders and files of one parent share their names, so a file "x" blocks a folder "x" and the
// other way round. Uncommitted files do not block a name. The two except ids let an object keep
// its own name; 0 excludes nothing, because AUTOINCREMENT ids start at 1.
bool FileStore::nameTakenLocked(int64_t spaceID, int64_t parentID, const std::string& fullName,
                                int64_t exceptFolder, int64_t exceptFile) {
  {
    Statement s(db_,
                "SELECT 1 FROM fs_folders WHERE space_id = ? AND parent_id = ? AND name = ? "
                "AND id <> ?");
    s.bind(1, spaceID).bind(2, parentID).bind(3, fullName).bind(4, exceptFolder);
    if (s.step()) return true;
  }
  Statement s(db_,
              "SELECT 1 FROM fs_files WHERE space_id = ? AND parent_id = ? AND version > 0 AND "
              "id <> ? AND "
              "(CASE WHEN extension = '' THEN name ELSE name || '.' || extension END) = ?");
  s.bind(1, spaceID).bind(2, parentID).bind(3, exceptFile).bind(4, fullName);
  return s.step();
}

// True for the folder itself as well, which is what keeps a folder from moving into itself. For
// folder 0 the loop does not run and the answer is false, so a move to the root is not stopped
// here.
bool FileStore::isBelowLocked(int64_t spaceID, int64_t folderID, int64_t ancestorID) {
  int64_t id = folderID;
  for (int depth = 0; id != 0 && depth < kMaxDepth; ++depth) {
    if (id == ancestorID) return true;
    auto f = folderLocked(spaceID, id);
    if (!f) return false;
    id = f->parentID;
  }
  return false;
}

// Goes through the tree level by level from folderID and collects names that contain the text,
// ignoring ASCII case. The starting folder itself is not a candidate, and an empty text matches
// everything below it.
FsStatus FileStore::search(int64_t spaceID, int64_t folderID, const std::string& text,
                           std::vector<FolderRecord>& folders, std::vector<FileRecord>& files) {
  auto guard = db_.lock();
  if (folderID != 0 && !folderLocked(spaceID, folderID)) return FsStatus::NotFound;
  folders.clear();
  files.clear();
  const std::string needle = lowerASCII(text);
  std::deque<int64_t> queue{folderID};
  while (!queue.empty()) {
    const int64_t parent = queue.front();
    queue.pop_front();
    std::vector<FolderRecord> subFolders;
    std::vector<FileRecord> subFiles;
    if (children(spaceID, parent, subFolders, subFiles) != FsStatus::OK) continue;
    for (auto& f : subFolders) {
      // Queued whether or not its own name matches, as matches may lie deeper.
      queue.push_back(f.id);
      if (lowerASCII(f.name).find(needle) != std::string::npos) folders.push_back(f);
    }
    for (auto& f : subFiles) {
      if (lowerASCII(f.fullName()).find(needle) != std::string::npos) files.push_back(f);
    }
  }
  return FsStatus::OK;
}

// ---- Tree changes -----------------------------------------------------------

FsStatus FileStore::createFolder(int64_t spaceID, int64_t parentID, const std::string& name,
                                 int64_t& id) {
  // Set first, so that a refused call does not leave an old value with the caller.
  id = 0;
  if (!validName(name)) return FsStatus::BadName;
  Unit unit(*this);
  if (!ensureSpaceLocked(spaceID)) return unit.finish(FsStatus::NotFound);
  if (parentID != 0 && !folderLocked(spaceID, parentID)) return unit.finish(FsStatus::BadParent);
  {
    Statement s(db_,
                "SELECT id FROM fs_folders WHERE space_id = ? AND parent_id = ? AND name = ? "
                "ORDER BY id LIMIT 1");
    // An existing folder counts as success and its id is returned, which makes the call repeatable
    // and lets ensureFolderPath walk over folders that are already there. No change is recorded in
    // that case.
    s.bind(1, spaceID).bind(2, parentID).bind(3, name);
    if (s.step()) {
      id = s.int64(0);
      return unit.finish(FsStatus::OK);
    }
  }
  // Folders of this name were dealt with above, so a hit here is a file. Asked before that
  // look-up, this test would refuse the repeated call.
  if (nameTakenLocked(spaceID, parentID, name, 0, 0)) return unit.finish(FsStatus::NameTaken);
  Statement ins(db_,
                "INSERT INTO fs_folders(space_id, parent_id, name, created_ms, modified_ms) "
                "VALUES(?, ?, ?, ?, ?)");
  if (!ins.bind(1, spaceID)
           .bind(2, parentID)
           .bind(3, name)
           .bind(4, unit.now())
           .bind(5, unit.now())
           .run()) {
    return unit.finish(FsStatus::Failed);
  }
  id = sqlite3_last_insert_rowid(db_.handle());
  // Recorded after the insert, because folderPathLocked reads the new row to build the path.
  unit.record(ChangeEvent{.spaceID = spaceID,
                          .kind = ChangeKind::FolderCreated,
                          .objectID = id,
                          .parentID = parentID,
                          .isFolder = true,
                          .path = folderPathLocked(spaceID, id)});
  const FsStatus status = unit.finish(FsStatus::OK);
  // The row counts only once the unit has finished, so its id is withdrawn if that fails.
  if (status != FsStatus::OK) id = 0;
  return status;
}

// Creates or finds one folder for each component, using the id of the last one as the parent of
// the next. Every step is a unit of its own: if "c" of "/a/b/c" is refused, "a" and "b" stay and
// id holds "b". A path without components gives OK and id 0.
FsStatus FileStore::ensureFolderPath(int64_t spaceID, const std::string& path, int64_t& id) {
  id = 0;
  for (const auto& name : components(path)) {
    int64_t next = 0;
    const FsStatus status = createFolder(spaceID, id, name, next);
    if (status != FsStatus::OK) return status;
    id = next;
  }
  return FsStatus::OK;
}

FsStatus FileStore::moveFolder(int64_t spaceID, int64_t folderID, int64_t newParentID) {
  Unit unit(*this);
  auto f = folderLocked(spaceID, folderID);
  if (!f) return unit.finish(FsStatus::NotFound);
  if (newParentID != 0 && !folderLocked(spaceID, newParentID)) {
    return unit.finish(FsStatus::BadParent);
  }
  // Already there: success without a new modification time or change event, so other clients are
  // not told of a move that did not happen.
  if (f->parentID == newParentID) return unit.finish(FsStatus::OK);
  // Never into itself or below itself: that would cut the subtree loose.
  if (isBelowLocked(spaceID, newParentID, folderID)) return unit.finish(FsStatus::BadParent);
  if (nameTakenLocked(spaceID, newParentID, f->name, folderID, 0)) {
    return unit.finish(FsStatus::NameTaken);
  }
  if (!moveFolderLocked(unit, spaceID, folderID, newParentID)) {
    return unit.finish(FsStatus::Failed);
  }
  return unit.finish(FsStatus::OK);
}

// Does the move without any check; the caller has verified the target, the name and that no circle
// arises.
bool FileStore::moveFolderLocked(Unit& unit, int64_t spaceID, int64_t folderID,
                                 int64_t newParentID) {
  // Must be read before the update, since folderPathLocked follows the stored parent. The same
  // call after the update gives the new path.
  const std::string oldPath = folderPathLocked(spaceID, folderID);
  Statement up(db_, "UPDATE fs_folders SET parent_id = ?, modified_ms = ? WHERE id = ?");
  if (!up.bind(1, newParentID).bind(2, unit.now()).bind(3, folderID).run()) return false;
  unit.record(ChangeEvent{.spaceID = spaceID,
                          .kind = ChangeKind::FolderMoved,
                          .objectID = folderID,
                          .parentID = newParentID,
                          .isFolder = true,
                          .path = folderPathLocked(spaceID, folderID),
                          .oldPath = oldPath});
  return true;
}

FsStatus FileStore::renameFolder(int64_t spaceID, int64_t folderID, const std::string& name) {
  if (!validName(name)) return FsStatus::BadName;
  Unit unit(*this);
  auto f = folderLocked(spaceID, folderID);
  if (!f) return unit.finish(FsStatus::NotFound);
  // An unchanged name succeeds without an event.
  if (f->name == name) return unit.finish(FsStatus::OK);
  // The folder's own id is excepted from the test, and the siblings are those of its present
  // parent.
  if (nameTakenLocked(spaceID, f->parentID, name, folderID, 0)) {
    return unit.finish(FsStatus::NameTaken);
  }
  const std::string oldPath = folderPathLocked(spaceID, folderID);
  Statement up(db_, "UPDATE fs_folders SET name = ?, modified_ms = ? WHERE id = ?");
  if (!up.bind(1, name).bind(2, unit.now()).bind(3, folderID).run()) {
    return unit.finish(FsStatus::Failed);
  }
  unit.record(ChangeEvent{.spaceID = spaceID,
                          .kind = ChangeKind::FolderRenamed,
                          .objectID = folderID,
                          .parentID = f->parentID,
                          .isFolder = true,
                          .path = folderPathLocked(spaceID, folderID),
                          .oldPath = oldPath});
  return unit.finish(FsStatus::OK);
}

// Removes only database rows. The stored content that the chunk rows pointed to is left to
// collectGarbage, which the public delete methods call afterwards.
void FileStore::deleteFileRowsLocked(int64_t fileID) {
  Statement c(db_, "DELETE FROM fs_chunks WHERE file_id = ?");
  c.bind(1, fileID).run();
  Statement v(db_, "DELETE FROM fs_versions WHERE file_id = ?");
  v.bind(1, fileID).run();
  Statement f(db_, "DELETE FROM fs_files WHERE id = ?");
  f.bind(1, fileID).run();
}

// Deletes one file inside the caller's unit. With record false no event is written, for a file
// that goes along with its folder, whose single event covers it.
FsStatus FileStore::deleteFileLocked(Unit& unit, const FileRecord& file, bool record) {
  const std::string path = filePathLocked(file);
  deleteFileRowsLocked(file.id);
  // Only a committed size was counted as used, so a file at version 0 gives nothing back.
  if (file.version > 0) addUsedBytesLocked(file.spaceID, -file.size);
  if (record) {
    ChangeEvent e;
    e.spaceID = file.spaceID;
    e.kind = ChangeKind::FileDeleted;
    e.objectID = file.id;
    e.parentID = file.parentID;
    // The event fills oldPath and not path, as the file has no place any more.
    e.oldPath = path;
    unit.record(e);
  }
  return FsStatus::OK;
}

// Deletes the folder with everything below it and writes at most one event, for the top folder.
FsStatus FileStore::deleteFolderLocked(Unit& unit, int64_t spaceID, int64_t folderID, bool record) {
  auto top = folderLocked(spaceID, folderID);
  if (!top) return FsStatus::NotFound;
  // The path has to be read while the folder rows still exist.
  const std::string path = folderPathLocked(spaceID, folderID);
  std::vector<int64_t> all{folderID};
  // The vector grows while it is walked: each folder appends its subfolders, until the whole
  // subtree is listed. It is walked by index because push_back may invalidate iterators.
  for (size_t i = 0; i < all.size(); ++i) {
    Statement s(db_, "SELECT id FROM fs_folders WHERE space_id = ? AND parent_id = ?");
    s.bind(1, spaceID).bind(2, all[i]);
    while (s.step()) all.push_back(s.int64(0));
  }
  for (int64_t id : all) {
    std::vector<FileRecord> files;
    {
      Statement s(db_,
                  "SELECT " VX_FILE_COLUMNS " FROM fs_files WHERE space_id = ? AND parent_id = ?");
      s.bind(1, spaceID).bind(2, id);
      while (s.step()) files.push_back(readFile(s));
    }
    for (const auto& f : files) deleteFileLocked(unit, f, false);
    Statement d(db_, "DELETE FROM fs_folders WHERE id = ?");
    d.bind(1, id).run();
  }
  if (record) {
    unit.record(ChangeEvent{.spaceID = spaceID,
                            .kind = ChangeKind::FolderDeleted,
                            .objectID = folderID,
                            .parentID = top->parentID,
                            .isFolder = true,
                            .oldPath = path});
  }
  return FsStatus::OK;
}

// The inner block ends the unit before collectGarbage runs, and that runs only if the deletion
// went through.
FsStatus FileStore::deleteFolder(int64_t spaceID, int64_t folderID) {
  FsStatus status;
  {
    Unit unit(*this);
    status = unit.finish(deleteFolderLocked(unit, spaceID, folderID, true));
  }
  if (status == FsStatus::OK) collectGarbage();
  return status;
}

// Gives the highest change version among the folder, its subfolders and the files now in them, or
// 0 if none is recorded. If the folder was last changed at 12 and a file in it at 15, the result
// is 15: deleteFolderSeen refuses a client that has seen 14 and accepts one that has seen 15.
int64_t FileStore::lastChangeInsideLocked(int64_t spaceID, int64_t folderID) {
  std::vector<int64_t> folders{folderID};
  for (size_t i = 0; i < folders.size(); ++i) {
    Statement s(db_, "SELECT id FROM fs_folders WHERE space_id = ? AND parent_id = ?");
    s.bind(1, spaceID).bind(2, folders[i]);
    while (s.step()) folders.push_back(s.int64(0));
  }
  int64_t newest = 0;
  auto take = [&](Statement& s) {
    if (s.step()) newest = std::max(newest, s.int64(0));
  };
  for (int64_t id : folders) {
    // The folder itself and everything still in it: what was created,
    // edited, renamed or moved in there. Deletions inside do not count:
    // what they removed is gone either way, and the client deleting a
    // folder first deletes its files one by one.
    Statement own(db_,
                  "SELECT COALESCE(MAX(version), 0) FROM fs_changes WHERE space_id = ? AND "
                  "is_folder = 1 AND object_id = ?");
    own.bind(1, spaceID).bind(2, id);
    take(own);
    // Folders and files are numbered separately, so is_folder has to tell a file from a folder
    // with the same id. The join uses the file's present parent: a file moved in counts with its
    // changes, one moved out no longer does.
    Statement files(db_,
                    "SELECT COALESCE(MAX(c.version), 0) FROM fs_changes c JOIN fs_files f ON "
                    "f.id = c.object_id WHERE c.space_id = ? AND c.is_folder = 0 AND "
                    "f.space_id = ? AND f.parent_id = ?");
    files.bind(1, spaceID).bind(2, spaceID).bind(3, id);
    take(files);
  }
  return newest;
}

// The version check and the deletion share one unit, so the decision and the act see the same
// tree. A refusal returns from inside the block and leaves the garbage collection out.
FsStatus FileStore::deleteFolderSeen(int64_t spaceID, int64_t folderID, int64_t seenVersion) {
  FsStatus status;
  {
    Unit unit(*this);
    if (!folderLocked(spaceID, folderID)) return unit.finish(FsStatus::NotFound);
    // A deletion decided on an older view of the folder would take along
    // what another client put there since.
    if (lastChangeInsideLocked(spaceID, folderID) > seenVersion) {
      return unit.finish(FsStatus::Conflict);
    }
    status = unit.finish(deleteFolderLocked(unit, spaceID, folderID, true));
  }
  if (status == FsStatus::OK) collectGarbage();
  return status;
}

FsStatus FileStore::moveFile(int64_t spaceID, int64_t fileID, int64_t newParentID) {
  Unit unit(*this);
  // Only committed files can be moved; one still in its first upload is reported as not found.
  auto f = fileLocked(spaceID, fileID, true);
  if (!f) return unit.finish(FsStatus::NotFound);
  if (newParentID != 0 && !folderLocked(spaceID, newParentID)) {
    return unit.finish(FsStatus::BadParent);
  }
  if (f->parentID == newParentID) return unit.finish(FsStatus::OK);
  if (nameTakenLocked(spaceID, newParentID, f->fullName(), 0, fileID)) {
    return unit.finish(FsStatus::NameTaken);
  }
  if (!moveFileLocked(unit, *f, newParentID)) return unit.finish(FsStatus::Failed);
  return unit.finish(FsStatus::OK);
}

// Like moveFolderLocked it leaves the checks to the caller, and it also changes the record passed
// in.
bool FileStore::moveFileLocked(Unit& unit, FileRecord& file, int64_t newParentID) {
  const std::string oldPath = filePathLocked(file);
  Statement up(db_, "UPDATE fs_files SET parent_id = ?, modified_ms = ? WHERE id = ?");
  if (!up.bind(1, newParentID).bind(2, unit.now()).bind(3, file.id).run()) return false;
  // filePathLocked builds the path from the record, so without this line the event would carry the
  // old path as the new one.
  file.parentID = newParentID;
  unit.record(ChangeEvent{.spaceID = file.spaceID,
                          .kind = ChangeKind::FileMoved,
                          .objectID = file.id,
                          .parentID = newParentID,
                          .path = filePathLocked(file),
                          .oldPath = oldPath});
  return true;
}

FsStatus FileStore::renameFile(int64_t spaceID, int64_t fileID, const std::string& name,
                               const std::string& extension) {
  // A throwaway record that joins name and extension through fullName(), so the rules for length
  // and characters and the test for a taken name apply to the whole name.
  FileRecord probe;
  probe.name = name;
  probe.extension = extension;
  if (!validName(probe.fullName()) || extension.find('/') != std::string::npos) {
    return FsStatus::BadName;
  }
  Unit unit(*this);
  auto f = fileLocked(spaceID, fileID, true);
  if (!f) return unit.finish(FsStatus::NotFound);
  // Compared field by field: moving the dot from the name into the extension leaves the full name
  // the same but is still written.
  if (f->name == name && f->extension == extension) return unit.finish(FsStatus::OK);
  if (nameTakenLocked(spaceID, f->parentID, probe.fullName(), 0, fileID)) {
    return unit.finish(FsStatus::NameTaken);
  }
  const std::string oldPath = filePathLocked(*f);
  Statement up(db_, "UPDATE fs_files SET name = ?, extension = ?, modified_ms = ? WHERE id = ?");
  if (!up.bind(1, name).bind(2, extension).bind(3, unit.now()).bind(4, fileID).run()) {
    return unit.finish(FsStatus::Failed);
  }
  // Updated for the event below, whose new path comes from the record.
  f->name = name;
  f->extension = extension;
  unit.record(ChangeEvent{.spaceID = spaceID,
                          .kind = ChangeKind::FileRenamed,
                          .objectID = fileID,
                          .parentID = f->parentID,
                          .path = filePathLocked(*f),
                          .oldPath = oldPath});
  return unit.finish(FsStatus::OK);
}

// A knownVersion of 0 or less deletes whatever version is current. Otherwise it must match: with
// version 4 stored, a caller that knows 3 gets Conflict and the file stays.
FsStatus FileStore::deleteFile(int64_t spaceID, int64_t fileID, int64_t knownVersion) {
  FsStatus status;
  {
    Unit unit(*this);
    auto f = fileLocked(spaceID, fileID, true);
    if (!f) return unit.finish(FsStatus::NotFound);
    // Deleting on the strength of an older version would drop a change the
    // caller never saw.
    if (knownVersion > 0 && knownVersion != f->version) return unit.finish(FsStatus::Conflict);
    status = unit.finish(deleteFileLocked(unit, *f, true));
  }
  if (status == FsStatus::OK) collectGarbage();
  return status;
}

// Moves all the objects or none: the first two loops only check, the last two move, so a refusal
// comes before the first change.
FsStatus FileStore::moveMany(int64_t spaceID, const std::vector<int64_t>& folderIDs,
                             const std::vector<int64_t>& fileIDs, int64_t destinationID) {
  Unit unit(*this);
  if (destinationID != 0 && !folderLocked(spaceID, destinationID)) {
    return unit.finish(FsStatus::BadParent);
  }
  // Names already promised to the destination. When "/a/x" and "/b/x" both go to "/c",
  // nameTakenLocked finds neither there yet; the second claim of "x" fails and gives NameTaken.
  // The same id listed twice fails in this way too, unless the object is already in the
  // destination.
  std::set<std::string> incoming;
  auto claim = [&](const std::string& name) { return incoming.insert(name).second; };
  for (int64_t id : folderIDs) {
    auto f = folderLocked(spaceID, id);
    if (!f) return unit.finish(FsStatus::NotFound);
    // This stays true during the moves below: no moved folder lies above the destination, so the
    // destination's own chain of parents does not change.
    if (isBelowLocked(spaceID, destinationID, id)) return unit.finish(FsStatus::BadParent);
    if (f->parentID == destinationID) continue;
    if (!claim(f->name) || nameTakenLocked(spaceID, destinationID, f->name, id, 0)) {
      return unit.finish(FsStatus::NameTaken);
    }
  }
  for (int64_t id : fileIDs) {
    auto f = fileLocked(spaceID, id, true);
    if (!f) return unit.finish(FsStatus::NotFound);
    if (f->parentID == destinationID) continue;
    if (!claim(f->fullName()) || nameTakenLocked(spaceID, destinationID, f->fullName(), 0, id)) {
      return unit.finish(FsStatus::NameTaken);
    }
  }
  for (int64_t id : folderIDs) {
    // Used without a check, since the first pass found each id and a move does not remove rows.
    auto f = folderLocked(spaceID, id);
    if (f->parentID == destinationID) continue;
    if (!moveFolderLocked(unit, spaceID, id, destinationID)) return unit.finish(FsStatus::Failed);
  }
  for (int64_t id : fileIDs) {
    auto f = fileLocked(spaceID, id, true);
    if (f->parentID == destinationID) continue;
    if (!moveFileLocked(unit, *f, destinationID)) return unit.finish(FsStatus::Failed);
  }
  return unit.finish(FsStatus::OK);
}

// Checks that every id exists before deleting anything, so one unknown id leaves all the objects
// in place.
FsStatus FileStore::removeMany(int64_t spaceID, const std::vector<int64_t>& folderIDs,
                               const std::vector<int64_t>& fileIDs) {
  FsStatus status;
  {
    Unit unit(*this);
    for (int64_t id : folderIDs) {
      if (!folderLocked(spaceID, id)) return unit.finish(FsStatus::NotFound);
    }
    for (int64_t id : fileIDs) {
      if (!fileLocked(spaceID, id, true)) return unit.finish(FsStatus::NotFound);
    }
    // Files go before folders, so that a listed file which also lies in a listed folder gets its
    // own event; deleteFolderLocked would remove it without one. An id listed twice is simply not
    // found the second time.
    for (int64_t id : fileIDs) {
      // A file inside a folder deleted before it is already gone.
      if (auto f = fileLocked(spaceID, id, true)) deleteFileLocked(unit, *f, true);
    }
    for (int64_t id : folderIDs) {
      // A listed folder below another listed one may have gone with it, which is no failure at
      // this point.
      if (folderLocked(spaceID, id)) deleteFolderLocked(unit, spaceID, id, true);
    }
    status = unit.finish(FsStatus::OK);
  }
  if (status == FsStatus::OK) collectGarbage();
  return status;
}

// Inserts the folder as given, without the tests createFolder makes on the name, the parent and
// the siblings, so a second folder of the same name gets its own row. Returns the new id, or 0 on
// failure.
int64_t FileStore::plantFolder(int64_t spaceID, int64_t parentID, const std::string& name) {
  Unit unit(*this);
  if (!ensureSpaceLocked(spaceID)) return 0;
  Statement ins(db_,
                "INSERT INTO fs_folders(space_id, parent_id, name, created_ms, modified_ms) "
                "VALUES(?, ?, ?, ?, ?)");
  if (!ins.bind(1, spaceID)
           .bind(2, parentID)
           .bind(3, name)
           .bind(4, unit.now())
           .bind(5, unit.now())
           .run()) {
    return 0;
  }
  const int64_t id = sqlite3_last_insert_rowid(db_.handle());
  unit.record(ChangeEvent{.spaceID = spaceID,
                          .kind = ChangeKind::FolderCreated,
                          .objectID = id,
                          .parentID = parentID,
                          .isFolder = true,
                          .path = folderPathLocked(spaceID, id)});
  // The id is handed out only if the unit finished well.
  return unit.finish(FsStatus::OK) == FsStatus::OK ? id : 0;
}

}  // namespace movari::local
