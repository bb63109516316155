// Versions, chunks and whole contents of the file store.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>

#include "localservice/FileStore.h"
#include "localservice/FileStoreUnit.h"

namespace movari::local {

namespace {

// These numbers are stored in fs_versions.state and are also written as literals in the SQL below
// (0 on insert, 1 and 2 in commitLocked), so a change here must be made there and in stored rows
// too. A version starts pending, becomes current in commitLocked, and becomes old when a later one
// is committed.
enum VersionState : int64_t { kPending = 0, kCurrent = 1, kOld = 2 };

// Upper-case digits pass too, so callers put a digest through lower() before they store or compare
// it.
bool isMD5(const std::string& s) {
  if (s.size() != 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Digests are kept in lower case, which lets SQL equality and the comparison with MD5Stream::hex()
// work as plain string matches. Only ASCII letters change, whatever the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Lists bytes just put into the chunk store among the known blobs (once:
// the same bytes put again keep their row).
void addBlobRow(Database& db, const BlobInfo& info) {
  Statement b(db, "INSERT OR IGNORE INTO fs_blobs(sha256, md5, size, checksum) VALUES(?, ?, ?, ?)");
  // The unsigned 32-bit checksum is widened to a signed 64-bit column value, so it never turns
  // negative; readChunk narrows it back.
  b.bind(1, info.sha256)
      .bind(2, info.md5)
      .bind(3, info.size)
      .bind(4, static_cast<int64_t>(info.checksum))
      .run();
}

// Reads by position, so the query must select the columns in the order of kChunkColumns.
// storeChunk and chunkOf spell out that order with a table prefix, and storeChunk appends the
// version's state as column 8.
ChunkRecord readChunk(const Statement& s) {
  ChunkRecord c;
  c.id = s.int64(0);
  c.fileID = s.int64(1);
  c.version = s.int64(2);
  c.index = s.int64(3);
  c.size = s.int64(4);
  c.md5 = s.text(5);
  c.checksum = static_cast<uint32_t>(s.int64(6));
  // A NULL blob means the bytes have not arrived yet; the code below tests for that with
  // blob.empty().
  c.blob = s.isNull(7) ? std::string() : s.text(7);
  return c;
}

// The order here is the order readChunk expects; change both together, along with the two joined
// queries that list the columns themselves.
constexpr const char* kChunkColumns = "id, file_id, version, idx, size, md5, checksum, blob";

// Incremental MD5 of a whole content.
class MD5Stream {
 public:
  // Owns the digest context; copying is ruled out because two owners would free it twice.
  MD5Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~MD5Stream() { EVP_MD_CTX_free(ctx_); }
  MD5Stream(const MD5Stream&) = delete;
  MD5Stream& operator=(const MD5Stream&) = delete;
  void add(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // Finalises the digest, so it is called once, after the last add().
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, out, &length);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < length; ++i) {
      // The high half of the byte goes first: 0x3A becomes "3a".
      s.push_back(digits[out[i] >> 4]);
      s.push_back(digits[out[i] & 0xF]);
    }
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Checks that an announced chunk list describes a content of `size` bytes
// in chunks of kChunkSize, each linked to its neighbours.
bool chunkListFits(int64_t size, const std::vector<ChunkAnnouncement>& chunks) {
  if (size < 0) return false;
  // Rounds up: size 0 needs no chunks, kChunkSize needs one, kChunkSize + 1 needs two.
  const int64_t count = (size + kChunkSize - 1) / kChunkSize;
  if (static_cast<int64_t>(chunks.size()) != count) return false;
  // Links name a neighbour by its stored ID if the caller says the chunk is known, and by the
  // caller's own temporary index otherwise.
  auto ident = [&](size_t k) { return chunks[k].known ? chunks[k].id : chunks[k].index; };
  std::set<int64_t> temps;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const auto& c = chunks[k];
    // All chunks are full except the last, which takes the remainder. For a size of 2 * kChunkSize
    // + 5 the count is 3 and the last chunk must be 5 bytes long.
    const int64_t expected = k + 1 < chunks.size() ? kChunkSize : size - kChunkSize * (count - 1);
    if (c.size != expected || !isMD5(c.md5)) return false;
    // Two new chunks with the same temporary index would make the links between neighbours
    // ambiguous.
    if (!c.known && !temps.insert(c.index).second) return false;
    // -1 marks the open end on both sides, so a single chunk has -1 for pre and for next.
    if (c.pre != (k == 0 ? -1 : ident(k - 1))) return false;
    if (c.next != (k + 1 == chunks.size() ? -1 : ident(k + 1))) return false;
  }
  return true;
}

}  // namespace

// The caller holds the database lock. The order by idx matters: commit, contentStream and
// readContent join the chunks in the order returned here.
std::vector<ChunkRecord> FileStore::chunksLocked(int64_t fileID, int64_t version) {
  Statement s(db_, (std::string("SELECT ") + kChunkColumns +
                    " FROM fs_chunks WHERE file_id = ? AND version = ? ORDER BY idx")
                       .c_str());
  s.bind(1, fileID).bind(2, version);
  std::vector<ChunkRecord> out;
  while (s.step()) out.push_back(readChunk(s));
  return out;
}

// Opens a pending version of an existing file row and lists its chunks, each marked as held or
// still to be sent. It works inside the caller's unit and does not finish it: any status but OK
// makes the caller's finish() roll back the version, its chunks and the raised next_version
// together. The file's current version is left as it is until commitLocked.
FsStatus FileStore::announceLocked(Unit& unit, int64_t accountID, int64_t spaceID, int64_t fileID,
                                   int64_t size, const std::string& md5,
                                   const std::vector<ChunkAnnouncement>& chunks, Announced& out) {
  if (!isMD5(md5) || !chunkListFits(size, chunks)) return FsStatus::BadRequest;
  // An empty content has no chunks to send, so its digest can be checked right here.
  if (size == 0 && lower(md5) != kEmptyMD5) return FsStatus::BadRequest;
  auto f = fileLocked(spaceID, fileID, false);
  if (!f) return FsStatus::NotFound;
  auto q = quotaLocked(spaceID);
  if (!q) return FsStatus::NotFound;
  // Only a committed version counts as space already used. Replacing 100 bytes with 120 needs 20
  // free; a smaller content passes even in a full space. Nothing is reserved here, so commitLocked
  // checks again.
  const int64_t growth = size - (f->version > 0 ? f->size : 0);
  if (growth > 0 && growth > q->freeBytes()) return FsStatus::OutOfQuota;

  int64_t version = 0;
  {
    // Numbers come from next_version and not from the current version plus one, because several
    // versions may be pending at once and a discarded number is not handed out again.
    Statement s(db_, "SELECT next_version FROM fs_files WHERE id = ?");
    s.bind(1, fileID);
    if (!s.step()) return FsStatus::NotFound;
    version = s.int64(0);
  }
  {
    Statement up(db_, "UPDATE fs_files SET next_version = ? WHERE id = ?");
    if (!up.bind(1, version + 1).bind(2, fileID).run()) return FsStatus::Failed;
    Statement v(db_,
                "INSERT INTO fs_versions(file_id, version, state, size, md5, created_ms) "
                "VALUES(?, ?, 0, ?, ?, ?)");
    if (!v.bind(1, fileID)
             .bind(2, version)
             .bind(3, size)
             .bind(4, lower(md5))
             .bind(5, unit.now())
             .run()) {
      return FsStatus::Failed;
    }
  }

  // Held chunks are reused only from spaces the caller may address: knowing
  // a digest must not be enough to read someone else's bytes.
  std::vector<int64_t> spaces;
  for (const auto& s : spacesOf(accountID)) spaces.push_back(s.id);
  std::string inList;
  // Builds one placeholder for each space, such as "?,?,?" for three. With no spaces the list is
  // empty, which SQLite accepts and which matches no row.
  for (size_t i = 0; i < spaces.size(); ++i) inList += i ? ",?" : "?";
  const std::string byDigest =
      "SELECT b.sha256 FROM fs_blobs b WHERE b.md5 = ? AND b.size = ? AND b.checksum = ? AND "
      "EXISTS (SELECT 1 FROM fs_chunks c JOIN fs_files f ON f.id = c.file_id WHERE c.blob = "
      "b.sha256 AND f.space_id IN (" +
      inList + ")) LIMIT 1";
  const std::string byID =
      "SELECT c.size, c.md5, c.checksum, c.blob FROM fs_chunks c JOIN fs_files f ON f.id = "
      "c.file_id WHERE c.id = ? AND c.blob IS NOT NULL AND f.space_id IN (" +
      inList + ")";

  // Filled as the loop goes, so on a failure it may hold part of the chunks; it is meaningful only
  // with OK.
  out = Announced{fileID, version, {}};
  for (size_t k = 0; k < chunks.size(); ++k) {
    const auto& c = chunks[k];
    std::string blob;
    // The caller claims to know a stored chunk by its ID. The row must hold bytes, lie in a space
    // the account may address and agree in size, digest and checksum, or the whole announcement is
    // refused.
    if (c.known) {
      Statement s(db_, byID.c_str());
      s.bind(1, c.id);
      // The space placeholders follow the query's own ones: from position 2 here, from position 4
      // in the lookup by digest.
      for (size_t i = 0; i < spaces.size(); ++i) s.bind(static_cast<int>(i + 2), spaces[i]);
      if (!s.step()) return FsStatus::BadRequest;
      if (s.int64(0) != c.size || s.text(1) != lower(c.md5) ||
          static_cast<uint32_t>(s.int64(2)) != c.checksum) {
        return FsStatus::BadRequest;
      }
      blob = s.text(3);
    } else if (!spaces.empty()) {
      Statement s(db_, byDigest.c_str());
      s.bind(1, lower(c.md5)).bind(2, c.size).bind(3, static_cast<int64_t>(c.checksum));
      for (size_t i = 0; i < spaces.size(); ++i) s.bind(static_cast<int>(i + 4), spaces[i]);
      if (s.step()) blob = s.text(0);
    }
    // A database row alone is not enough: if the chunk store does not have the bytes, the chunk is
    // recorded as missing, so that it is sent again.
    if (!blob.empty() && !chunks_.exists(blob)) blob.clear();
    Statement ins(db_,
                  "INSERT INTO fs_chunks(file_id, version, idx, size, md5, checksum, blob) "
                  "VALUES(?, ?, ?, ?, ?, ?, ?)");
    ins.bind(1, fileID)
        .bind(2, version)
        .bind(3, static_cast<int64_t>(k))
        .bind(4, c.size)
        .bind(5, lower(c.md5))
        .bind(6, static_cast<int64_t>(c.checksum));
    // A missing blob is stored as NULL, not as an empty string, because storeChunk and chunkOf
    // select on blob IS NULL and IS NOT NULL.
    if (blob.empty()) {
      ins.bindNull(7);
    } else {
      ins.bind(7, blob);
    }
    if (!ins.run()) return FsStatus::Failed;
    ChunkRecord r;
    // This row ID is the chunk ID the caller later passes to storeChunk. It must be read before
    // another insert on the connection replaces it.
    r.id = sqlite3_last_insert_rowid(db_.handle());
    r.fileID = fileID;
    r.version = version;
    r.index = static_cast<int64_t>(k);
    r.size = c.size;
    r.md5 = lower(c.md5);
    r.checksum = c.checksum;
    r.blob = blob;
    out.chunks.push_back(std::move(r));
  }
  return FsStatus::OK;
}

FsStatus FileStore::announceNew(int64_t accountID, int64_t spaceID, const NewFileRequest& request,
                                const std::vector<ChunkAnnouncement>& chunks, Announced& out) {
  // A throwaway record, used only to get the full name joined the same way as for stored files.
  FileRecord probe;
  probe.name = request.name;
  probe.extension = request.extension;
  if (!validName(probe.fullName()) || request.extension.find('/') != std::string::npos) {
    return FsStatus::BadName;
  }
  Unit unit(*this);
  if (!ensureSpaceLocked(spaceID)) return unit.finish(FsStatus::NotFound);
  if (request.parentID != 0 && !folderLocked(spaceID, request.parentID)) {
    return unit.finish(FsStatus::BadParent);
  }
  if (nameTakenLocked(spaceID, request.parentID, probe.fullName(), 0, 0)) {
    return unit.finish(FsStatus::NameTaken);
  }
  // A file of that name announced before and never committed (an upload
  // that broke off) is announced again under the same identifier, unless
  // every announcement is to get one of its own.
  int64_t fileID = 0;
  // Versions still pending from the earlier announcement stay in place; the new one gets the next
  // number beside them. If several such files exist, the oldest row is taken.
  if (!freshIDPerAnnouncement_) {
    Statement s(db_,
                "SELECT id FROM fs_files WHERE space_id = ? AND parent_id = ? AND version = 0 "
                "AND name = ? AND extension = ? ORDER BY id LIMIT 1");
    s.bind(1, spaceID).bind(2, request.parentID).bind(3, request.name).bind(4, request.extension);
    if (s.step()) fileID = s.int64(0);
  }
  if (fileID == 0) {
    Statement ins(db_,
                  "INSERT INTO fs_files(space_id, parent_id, name, extension, attribute, "
                  "created_ms, modified_ms) VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!ins.bind(1, spaceID)
             .bind(2, request.parentID)
             .bind(3, request.name)
             .bind(4, request.extension)
             .bind(5, static_cast<int64_t>(request.attribute))
             .bind(6, unit.now())
             .bind(7, unit.now())
             .run()) {
      return unit.finish(FsStatus::Failed);
    }
    fileID = sqlite3_last_insert_rowid(db_.handle());
  } else {
    // The file row is reused, but the latest announcement decides its attribute.
    Statement up(db_, "UPDATE fs_files SET attribute = ? WHERE id = ?");
    up.bind(1, static_cast<int64_t>(request.attribute)).bind(2, fileID).run();
  }
  // The announcement runs before finish() looks at its status, so a refused chunk list also undoes
  // the file row inserted above.
  return unit.finish(
      announceLocked(unit, accountID, spaceID, fileID, request.size, request.md5, chunks, out));
}

FsStatus FileStore::announceChange(int64_t accountID, int64_t spaceID, int64_t fileID,
                                   int64_t baseVersion, int64_t size, const std::string& md5,
                                   const std::vector<ChunkAnnouncement>& chunks, Announced& out) {
  Unit unit(*this);
  auto f = fileLocked(spaceID, fileID, true);
  if (!f) return unit.finish(FsStatus::NotFound);
  // A change made on an older version would silently drop the newer one.
  if (baseVersion != f->version) return unit.finish(FsStatus::Conflict);
  return unit.finish(announceLocked(unit, accountID, spaceID, fileID, size, md5, chunks, out));
}

// Works in three steps: look the chunk up under the database lock, check and write the bytes
// without it, then take the lock again to record the blob. The store is thus not blocked while
// bytes are hashed and written.
FsStatus FileStore::storeChunk(int64_t spaceID, int64_t fileID, int64_t chunkID,
                               const std::string& bytes) {
  ChunkRecord chunk;
  int64_t state = -1;
  {
    auto guard = db_.lock();
    Statement s(db_,
                "SELECT c.id, c.file_id, c.version, c.idx, c.size, c.md5, c.checksum, c.blob, "
                "v.state FROM fs_chunks c JOIN fs_files f ON f.id = c.file_id JOIN fs_versions v "
                "ON v.file_id = c.file_id AND v.version = c.version WHERE c.id = ? AND "
                "c.file_id = ? AND f.space_id = ?");
    s.bind(1, chunkID).bind(2, fileID).bind(3, spaceID);
    if (!s.step()) return FsStatus::NotFound;
    chunk = readChunk(s);
    state = s.int64(8);
  }
  if (!chunk.blob.empty()) return FsStatus::OK;  // held already (a resend)
  if (state != kPending) return FsStatus::NotFound;
  const BlobInfo info = ChunkStore::describe(bytes);
  // The bytes must match the announcement in size, digest and checksum before anything is written
  // to the chunk store.
  if (info.size != chunk.size || info.md5 != chunk.md5 || info.checksum != chunk.checksum) {
    return FsStatus::BadRequest;
  }
  // Held from the write of the bytes until a chunk row names them, because in between
  // collectGarbage would count the blob as unused. It is taken before the database lock, the same
  // order as in collectGarbage; the reverse order could deadlock. The unit is declared later and
  // so is destroyed first.
  auto writing = chunks_.writeGuard();
  BlobInfo stored;
  if (!chunks_.put(bytes, stored)) return FsStatus::Failed;
  Unit unit(*this);
  addBlobRow(db_, stored);
  // Every still-missing chunk of that version with the same bytes is filled.
  Statement up(db_,
               "UPDATE fs_chunks SET blob = ? WHERE file_id = ? AND version = ? AND blob IS NULL "
               "AND (id = ? OR (md5 = ? AND size = ? AND checksum = ?))");
  up.bind(1, stored.sha256)
      .bind(2, fileID)
      .bind(3, chunk.version)
      .bind(4, chunkID)
      .bind(5, stored.md5)
      .bind(6, stored.size)
      .bind(7, static_cast<int64_t>(stored.checksum));
  return unit.finish(up.run() ? FsStatus::OK : FsStatus::Failed);
}

// Makes a pending version the current one, inside the caller's unit. All checks come before the
// first write, and a failed write is undone by the caller's finish(). The record f is read before
// the updates and keeps describing the file as it was, which the growth and the event below depend
// on.
FsStatus FileStore::commitLocked(Unit& unit, int64_t spaceID, int64_t fileID, int64_t version,
                                 int64_t size) {
  auto f = fileLocked(spaceID, fileID, false);
  if (!f) return FsStatus::NotFound;
  int64_t state = -1;
  int64_t versionSize = 0;
  std::string versionMD5;
  {
    Statement s(db_, "SELECT state, size, md5 FROM fs_versions WHERE file_id = ? AND version = ?");
    s.bind(1, fileID).bind(2, version);
    if (!s.step()) return FsStatus::NotFound;
    state = s.int64(0);
    versionSize = s.int64(1);
    versionMD5 = s.text(2);
  }
  // A commit repeated after its reply was lost finds the version current.
  if (state == kCurrent) return size == versionSize ? FsStatus::OK : FsStatus::BadRequest;
  if (state != kPending) return FsStatus::Conflict;
  // With versions 4 and 5 both pending, committing 5 first makes a later commit of 4 a conflict,
  // so the file never steps back.
  if (version < f->version) return FsStatus::Conflict;
  if (size != versionSize) return FsStatus::BadRequest;
  const auto chunks = chunksLocked(fileID, version);
  int64_t total = 0;
  for (const auto& c : chunks) {
    // The version stays pending, so the missing chunk can still be sent and the commit repeated.
    if (c.blob.empty()) return FsStatus::Incomplete;
    total += c.size;
  }
  if (total != size) return FsStatus::BadRequest;
  // Only a first commit checks the name: another file or folder may have taken it since the
  // announcement. Later versions keep the place the file already has.
  if (f->version == 0 && nameTakenLocked(spaceID, f->parentID, f->fullName(), 0, fileID)) {
    return FsStatus::NameTaken;
  }
  auto q = quotaLocked(spaceID);
  if (!q) return FsStatus::NotFound;
  // Checked again although the announcement did so, since other commits may have used up the space
  // in the meantime.
  const int64_t growth = size - (f->version > 0 ? f->size : 0);
  if (growth > 0 && growth > q->freeBytes()) return FsStatus::OutOfQuota;

  // The old version must step down before the new one steps up; the other way round, this update
  // would also hit the version just made current. With 3 current and 4 pending, 3 goes to state 2
  // and then 4 to state 1.
  Statement old(db_, "UPDATE fs_versions SET state = 2 WHERE file_id = ? AND state = 1");
  old.bind(1, fileID).run();
  Statement cur(db_, "UPDATE fs_versions SET state = 1 WHERE file_id = ? AND version = ?");
  cur.bind(1, fileID).bind(2, version).run();
  Statement up(db_,
               "UPDATE fs_files SET version = ?, size = ?, md5 = ?, modified_ms = ? WHERE id = ?");
  if (!up.bind(1, version)
           .bind(2, size)
           .bind(3, versionMD5)
           .bind(4, unit.now())
           .bind(5, fileID)
           .run()) {
    return FsStatus::Failed;
  }
  // Growth is negative when the new content is smaller, and the used bytes then go down. Only the
  // current version of a file is charged; replaced versions are not.
  addUsedBytesLocked(spaceID, growth);
  unit.record(
      ChangeEvent{.spaceID = spaceID,
                  .kind = f->version == 0 ? ChangeKind::FileAdded : ChangeKind::FileModified,
                  .objectID = fileID,
                  .parentID = f->parentID,
                  .path = filePathLocked(*f),
                  .fileVersion = version});
  return FsStatus::OK;
}

// Hashes the stored chunks first and then switches the version in a unit of its own, where
// commitLocked reads the state afresh, because the lock was released in between.
FsStatus FileStore::commit(int64_t spaceID, int64_t fileID, int64_t version, int64_t size) {
  // The whole-content MD5 is checked against the announced one before the
  // unit starts, so a large file does not hold the store while it is read.
  std::vector<ChunkRecord> chunks;
  std::string announced;
  {
    auto guard = db_.lock();
    if (!fileLocked(spaceID, fileID, false)) return FsStatus::NotFound;
    Statement s(db_, "SELECT state, md5 FROM fs_versions WHERE file_id = ? AND version = ?");
    s.bind(1, fileID).bind(2, version);
    if (!s.step()) return FsStatus::NotFound;
    // For a version that is no longer pending nothing is hashed; commitLocked then decides between
    // a repeated commit and a conflict.
    if (s.int64(0) == kPending) {
      announced = s.text(1);
      chunks = chunksLocked(fileID, version);
    }
  }
  if (!announced.empty()) {
    bool complete = true;
    // With chunks missing the digest cannot match, so hashing is skipped and commitLocked reports
    // Incomplete instead.
    for (const auto& c : chunks) complete = complete && !c.blob.empty();
    if (complete) {
      MD5Stream md5;
      for (const auto& c : chunks) {
        if (!chunks_.readRange(c.blob, 0, static_cast<uint64_t>(c.size),
                               [&md5](const char* d, size_t n) {
                                 md5.add(d, n);
                                 return true;
                               })) {
          return FsStatus::Failed;
        }
      }
      // Both sides are lower case: announceLocked stored the digest through lower(), and hex()
      // writes lower-case digits.
      if (md5.hex() != announced) return FsStatus::BadRequest;
    }
  }
  Unit unit(*this);
  return unit.finish(commitLocked(unit, spaceID, fileID, version, size));
}

// Drops a pending version with its chunk rows. The unit sits in a block of its own so that the
// database lock is gone before collectGarbage, which takes the chunk store's guard first and the
// database lock second.
FsStatus FileStore::discard(int64_t spaceID, int64_t fileID, int64_t version) {
  FsStatus status;
  {
    Unit unit(*this);
    auto f = fileLocked(spaceID, fileID, false);
    if (!f) return unit.finish(FsStatus::NotFound);
    {
      Statement s(db_, "SELECT state FROM fs_versions WHERE file_id = ? AND version = ?");
      s.bind(1, fileID).bind(2, version);
      if (!s.step()) return unit.finish(FsStatus::NotFound);
      // Committed content is never dropped this way.
      if (s.int64(0) != kPending) return unit.finish(FsStatus::BadRequest);
    }
    Statement c(db_, "DELETE FROM fs_chunks WHERE file_id = ? AND version = ?");
    c.bind(1, fileID).bind(2, version).run();
    Statement v(db_, "DELETE FROM fs_versions WHERE file_id = ? AND version = ?");
    v.bind(1, fileID).bind(2, version).run();
    // A file that was never committed exists only for its pending versions, so its row goes with
    // the last of them. A committed file stays, as does one with another upload still pending.
    if (f->version == 0) {
      Statement left(db_, "SELECT 1 FROM fs_versions WHERE file_id = ?");
      left.bind(1, fileID);
      if (!left.step()) deleteFileRowsLocked(fileID);
    }
    status = unit.finish(FsStatus::OK);
  }
  // The deleted rows may have been the last ones to name their blobs.
  if (status == FsStatus::OK) collectGarbage();
  return status;
}

// Includes versions opened by beginUpload whose content is still streaming in, not just announced
// ones; discarding one of those makes its next appendChunk fail.
std::vector<std::pair<int64_t, int64_t>> FileStore::pendingVersions(int64_t spaceID) {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT v.file_id, v.version FROM fs_versions v JOIN fs_files f ON f.id = v.file_id "
              "WHERE f.space_id = ? AND v.state = ? ORDER BY v.file_id, v.version");
  s.bind(1, spaceID).bind(2, static_cast<int64_t>(kPending));
  std::vector<std::pair<int64_t, int64_t>> out;
  while (s.step()) out.emplace_back(s.int64(0), s.int64(1));
  return out;
}

FsStatus FileStore::versionChunks(int64_t spaceID, int64_t fileID, int64_t version,
                                  int64_t& versionOut, std::vector<ChunkRecord>& chunks) {
  auto guard = db_.lock();
  auto f = fileLocked(spaceID, fileID, true);
  if (!f) return FsStatus::NotFound;
  // Version 0 asks for the current one; versionOut tells the caller which version that turned out
  // to be.
  const int64_t wanted = version == 0 ? f->version : version;
  Statement s(db_, "SELECT state FROM fs_versions WHERE file_id = ? AND version = ?");
  s.bind(1, fileID).bind(2, wanted);
  // Replaced versions can still be read, pending ones cannot. The output arguments are written
  // only after this check.
  if (!s.step() || s.int64(0) == kPending) return FsStatus::NotFound;
  versionOut = wanted;
  chunks = chunksLocked(fileID, wanted);
  return FsStatus::OK;
}

// The chunk must belong to the given file and that file to the given space, so an ID from
// elsewhere yields NotFound. Chunks of pending versions are not handed out even when their bytes
// are held.
FsStatus FileStore::chunkOf(int64_t spaceID, int64_t fileID, int64_t chunkID, ChunkRecord& chunk) {
  auto guard = db_.lock();
  Statement s(db_,
              "SELECT c.id, c.file_id, c.version, c.idx, c.size, c.md5, c.checksum, c.blob FROM "
              "fs_chunks c JOIN fs_files f ON f.id = c.file_id JOIN fs_versions v ON v.file_id = "
              "c.file_id AND v.version = c.version WHERE c.id = ? AND c.file_id = ? AND "
              "f.space_id = ? AND v.state <> 0 AND c.blob IS NOT NULL");
  s.bind(1, chunkID).bind(2, fileID).bind(3, spaceID);
  if (!s.step()) return FsStatus::NotFound;
  chunk = readChunk(s);
  return FsStatus::OK;
}

// ---- Whole contents ---------------------------------------------------------

FsStatus FileStore::beginUpload(int64_t spaceID, int64_t parentID, const std::string& name,
                                const std::string& extension, int64_t existingFileID,
                                int64_t expectedSize, bool checkName, Upload& upload) {
  // On a failure the caller is left with this fresh Upload; the real values are set only after the
  // unit has been committed.
  upload = Upload{};
  Unit unit(*this);
  if (!ensureSpaceLocked(spaceID)) return unit.finish(FsStatus::NotFound);
  FileRecord probe;
  probe.name = name;
  probe.extension = extension;
  int64_t fileID = existingFileID;
  int64_t currentSize = 0;
  // With an existing file ID, the name, extension and parent arguments are not used; the upload
  // becomes a new version of that file where it is.
  if (fileID > 0) {
    auto f = fileLocked(spaceID, fileID, true);
    if (!f) return unit.finish(FsStatus::NotFound);
    currentSize = f->size;
  } else {
    if (checkName && (!validName(probe.fullName()) || extension.find('/') != std::string::npos)) {
      return unit.finish(FsStatus::BadName);
    }
    if (parentID != 0 && !folderLocked(spaceID, parentID)) {
      return unit.finish(FsStatus::BadParent);
    }
    {
      // A folder of that name blocks the upload, while a file of that name is continued with a new
      // version below.
      Statement d(db_,
                  "SELECT 1 FROM fs_folders WHERE space_id = ? AND parent_id = ? AND name = ?");
      d.bind(1, spaceID).bind(2, parentID).bind(3, probe.fullName());
      if (d.step()) return unit.finish(FsStatus::NameTaken);
    }
    // Uploading a whole file to a name that holds a file writes a new
    // version of that file.
    Statement s(db_,
                "SELECT id, version, size FROM fs_files WHERE space_id = ? AND parent_id = ? AND "
                "(CASE WHEN extension = '' THEN name ELSE name || '.' || extension END) = ? "
                "ORDER BY version DESC, id LIMIT 1");
    // Joined names are compared, so "a.tar" with "gz" finds a file stored as "a" with "tar.gz":
    // both read "a.tar.gz". A committed file sorts before one that was only announced, which has
    // version 0.
    s.bind(1, spaceID).bind(2, parentID).bind(3, probe.fullName());
    if (s.step()) {
      fileID = s.int64(0);
      currentSize = s.int64(1) > 0 ? s.int64(2) : 0;
    } else {
      Statement ins(db_,
                    "INSERT INTO fs_files(space_id, parent_id, name, extension, created_ms, "
                    "modified_ms) VALUES(?, ?, ?, ?, ?, ?)");
      if (!ins.bind(1, spaceID)
               .bind(2, parentID)
               .bind(3, name)
               .bind(4, extension)
               .bind(5, unit.now())
               .bind(6, unit.now())
               .run()) {
        return unit.finish(FsStatus::Failed);
      }
      fileID = sqlite3_last_insert_rowid(db_.handle());
    }
  }
  // A negative size means the length is not known in advance, as plantFile passes -1; appendChunk
  // then enforces the quota as the bytes come in.
  if (expectedSize >= 0) {
    auto q = quotaLocked(spaceID);
    const int64_t growth = expectedSize - currentSize;
    if (q && growth > 0 && growth > q->freeBytes()) return unit.finish(FsStatus::OutOfQuota);
  }
  int64_t version = 0;
  {
    Statement s(db_, "SELECT next_version FROM fs_files WHERE id = ?");
    s.bind(1, fileID);
    if (!s.step()) return unit.finish(FsStatus::Failed);
    version = s.int64(0);
  }
  Statement up(db_, "UPDATE fs_files SET next_version = ? WHERE id = ?");
  up.bind(1, version + 1).bind(2, fileID).run();
  // Size and digest are not known yet; finishUpload writes them just before the commit.
  Statement v(db_,
              "INSERT INTO fs_versions(file_id, version, state, size, md5, created_ms) "
              "VALUES(?, ?, 0, 0, '', ?)");
  if (!v.bind(1, fileID).bind(2, version).bind(3, unit.now()).run()) {
    return unit.finish(FsStatus::Failed);
  }
  const FsStatus status = unit.finish(FsStatus::OK);
  if (status == FsStatus::OK) upload = Upload{spaceID, fileID, version, 0, 0};
  return status;
}

// Adds the next piece of a content opened by beginUpload. Pieces may be shorter than kChunkSize at
// any position, unlike in an announced list, since readers go by the sizes recorded in the rows.
FsStatus FileStore::appendChunk(Upload& upload, const std::string& bytes) {
  if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kChunkSize) {
    return FsStatus::BadRequest;
  }
  {
    // A content that has outgrown the space is refused as it streams, not
    // only at the commit.
    auto guard = db_.lock();
    auto f = fileLocked(upload.spaceID, upload.fileID, false);
    auto q = quotaLocked(upload.spaceID);
    if (!f || !q) return FsStatus::NotFound;
    // Counts everything streamed so far plus this piece against the version being replaced: with
    // 90 bytes uploaded, 30 new ones and a current size of 100, the growth is 20.
    const int64_t growth =
        upload.size + static_cast<int64_t>(bytes.size()) - (f->version > 0 ? f->size : 0);
    if (growth > 0 && growth > q->freeBytes()) return FsStatus::OutOfQuota;
  }
  // As in storeChunk, taken before the database lock and kept until the row naming the blob is
  // committed.
  auto writing = chunks_.writeGuard();
  BlobInfo info;
  if (!chunks_.put(bytes, info)) return FsStatus::Failed;
  Unit unit(*this);
  {
    // Each piece has a unit of its own, so the version may have been discarded since the last one.
    Statement s(db_, "SELECT state FROM fs_versions WHERE file_id = ? AND version = ?");
    s.bind(1, upload.fileID).bind(2, upload.version);
    if (!s.step() || s.int64(0) != kPending) return unit.finish(FsStatus::NotFound);
  }
  addBlobRow(db_, info);
  Statement ins(db_,
                "INSERT INTO fs_chunks(file_id, version, idx, size, md5, checksum, blob) "
                "VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!ins.bind(1, upload.fileID)
           .bind(2, upload.version)
           .bind(3, upload.nextIndex)
           .bind(4, info.size)
           .bind(5, info.md5)
           .bind(6, static_cast<int64_t>(info.checksum))
           .bind(7, info.sha256)
           .run()) {
    return unit.finish(FsStatus::Failed);
  }
  const FsStatus status = unit.finish(FsStatus::OK);
  // Index and size move on only after the commit, so a piece that failed can be appended again at
  // the same position.
  if (status == FsStatus::OK) {
    ++upload.nextIndex;
    upload.size += info.size;
  }
  return status;
}

// Writes size and digest and commits the version in one unit. If commitLocked refuses, both are
// rolled back and the version stays pending until the caller ends it with abortUpload.
FsStatus FileStore::finishUpload(Upload& upload, const std::string& md5) {
  Unit unit(*this);
  Statement v(db_,
              "UPDATE fs_versions SET size = ?, md5 = ? WHERE file_id = ? AND version = ? AND "
              "state = 0");
  // No changed row means the version is gone or no longer pending.
  if (!v.bind(1, upload.size)
           .bind(2, lower(md5))
           .bind(3, upload.fileID)
           .bind(4, upload.version)
           .run() ||
      v.changes() != 1) {
    return unit.finish(FsStatus::NotFound);
  }
  return unit.finish(
      commitLocked(unit, upload.spaceID, upload.fileID, upload.version, upload.size));
}

// May also be called after a failed finishUpload. discard refuses a version that is already
// committed, so content in use is not lost here.
void FileStore::abortUpload(Upload& upload) {
  if (upload.fileID != 0) discard(upload.spaceID, upload.fileID, upload.version);
  upload = Upload{};
}

// Lays the chunks end to end and returns a stream that can produce any byte range of the whole.
// Nothing is read from the chunk store until produce is called.
std::shared_ptr<const ReplyStream> FileStore::contentStream(
    const std::vector<ChunkRecord>& chunks) {
  struct Piece {
    std::string blob;
    uint64_t start;
    uint64_t size;
  };
  // Shared with the closure below, because the stream is used after this call has returned.
  auto pieces = std::make_shared<std::vector<Piece>>();
  uint64_t total = 0;
  for (const auto& c : chunks) {
    pieces->push_back({c.blob, total, static_cast<uint64_t>(c.size)});
    total += static_cast<uint64_t>(c.size);
  }
  auto stream = std::make_shared<ReplyStream>();
  stream->length = total;
  // A plain pointer to a member: the FileStore must outlive every stream it hands out.
  ChunkStore* store = &chunks_;
  stream->produce = [pieces, store](uint64_t offset, uint64_t length, const BodySink& write) {
    const uint64_t end = offset + length;
    for (const auto& p : *pieces) {
      // Skips pieces that end before the range or start after it. For pieces 0-99 and 100-199 and
      // a range at offset 90 of length 20, the first gives its bytes 90 to 99 and the second its
      // bytes 0 to 9.
      if (p.start + p.size <= offset || p.start >= end) continue;
      const uint64_t from = std::max(offset, p.start) - p.start;
      const uint64_t to = std::min(end, p.start + p.size) - p.start;
      if (!store->readRange(p.blob, from, to - from, write)) return false;
    }
    return true;
  };
  return stream;
}

// Gathers the whole content in memory, where contentStream reads piece by piece. A missing version
// and an unreadable chunk both give nullopt, so a partial content is never returned.
std::optional<std::string> FileStore::readContent(int64_t spaceID, int64_t fileID,
                                                  int64_t version) {
  int64_t found = 0;
  std::vector<ChunkRecord> chunks;
  if (versionChunks(spaceID, fileID, version, found, chunks) != FsStatus::OK) return std::nullopt;
  std::string out;
  for (const auto& c : chunks) {
    auto bytes = chunks_.read(c.blob);
    if (!bytes) return std::nullopt;
    out += *bytes;
  }
  return out;
}

// ---- Copies -------------------------------------------------------------------

FsStatus FileStore::copyFileLocked(Unit& unit, const FileRecord& source, int64_t toSpace,
                                   int64_t toParentID, int64_t& newID) {
  // Copies just the source's current version, which becomes version 1 of a new file. No bytes
  // move: the new chunk rows name the same blobs. The work is part of the caller's unit.
  if (nameTakenLocked(toSpace, toParentID, source.fullName(), 0, 0)) return FsStatus::NameTaken;
  auto q = quotaLocked(toSpace);
  if (!q) return FsStatus::NotFound;
  if (source.size > 0 && source.size > q->freeBytes()) return FsStatus::OutOfQuota;
  // The new file starts out committed at version 1, so its next_version is 2.
  Statement ins(db_,
                "INSERT INTO fs_files(space_id, parent_id, name, extension, version, size, md5, "
                "attribute, next_version, created_ms, modified_ms) VALUES(?, ?, ?, ?, 1, ?, ?, ?, "
                "2, ?, ?)");
  if (!ins.bind(1, toSpace)
           .bind(2, toParentID)
           .bind(3, source.name)
           .bind(4, source.extension)
           .bind(5, source.size)
           .bind(6, source.md5)
           .bind(7, static_cast<int64_t>(source.attribute))
           .bind(8, unit.now())
           .bind(9, unit.now())
           .run()) {
    return FsStatus::Failed;
  }
  newID = sqlite3_last_insert_rowid(db_.handle());
  Statement v(db_,
              "INSERT INTO fs_versions(file_id, version, state, size, md5, created_ms) "
              "VALUES(?, 1, 1, ?, ?, ?)");
  v.bind(1, newID).bind(2, source.size).bind(3, source.md5).bind(4, unit.now()).run();
  // The copied chunks get IDs of their own. A shared blob stays in the store as long as a chunk
  // row names it, so either file can be deleted without harm to the other.
  Statement c(db_,
              "INSERT INTO fs_chunks(file_id, version, idx, size, md5, checksum, blob) "
              "SELECT ?, 1, idx, size, md5, checksum, blob FROM fs_chunks WHERE file_id = ? AND "
              "version = ?");
  c.bind(1, newID).bind(2, source.id).bind(3, source.version).run();
  // The full size is charged although the blobs are shared. When a folder is copied, the next
  // file's quota check already sees this amount, as both run in the same transaction.
  addUsedBytesLocked(toSpace, source.size);
  // The event needs the path at the destination, so the record is moved there before
  // filePathLocked sees it.
  FileRecord copy = source;
  copy.id = newID;
  copy.spaceID = toSpace;
  copy.parentID = toParentID;
  unit.record(ChangeEvent{.spaceID = toSpace,
                          .kind = ChangeKind::FileAdded,
                          .objectID = newID,
                          .parentID = toParentID,
                          .path = filePathLocked(copy),
                          .fileVersion = 1});
  return FsStatus::OK;
}

// Copies a folder with everything in it by calling itself for each subfolder, all in one unit.
FsStatus FileStore::copyFolderLocked(Unit& unit, int64_t fromSpace, const FolderRecord& source,
                                     int64_t toSpace, int64_t toParentID, int64_t& newID) {
  // Within one space, a folder copied to a place below itself would meet its own copy again while
  // descending.
  if (isBelowLocked(fromSpace, toParentID, source.id) && fromSpace == toSpace) {
    return FsStatus::BadParent;
  }
  if (nameTakenLocked(toSpace, toParentID, source.name, 0, 0)) return FsStatus::NameTaken;
  Statement ins(db_,
                "INSERT INTO fs_folders(space_id, parent_id, name, created_ms, modified_ms) "
                "VALUES(?, ?, ?, ?, ?)");
  if (!ins.bind(1, toSpace)
           .bind(2, toParentID)
           .bind(3, source.name)
           .bind(4, unit.now())
           .bind(5, unit.now())
           .run()) {
    return FsStatus::Failed;
  }
  newID = sqlite3_last_insert_rowid(db_.handle());
  // Recorded before the contents are copied, so that listeners hear of a folder before the files
  // and folders inside it.
  unit.record(ChangeEvent{.spaceID = toSpace,
                          .kind = ChangeKind::FolderCreated,
                          .objectID = newID,
                          .parentID = toParentID,
                          .isFolder = true,
                          .path = folderPathLocked(toSpace, newID)});
  std::vector<FolderRecord> folders;
  std::vector<FileRecord> files;
  children(fromSpace, source.id, folders, files);
  for (const auto& f : files) {
    int64_t id = 0;
    const FsStatus s = copyFileLocked(unit, f, toSpace, newID, id);
    // The first failure ends the whole copy; the finish() in copyInto then rolls back what was
    // copied so far, and none of its events are published.
    if (s != FsStatus::OK) return s;
  }
  for (const auto& f : folders) {
    int64_t id = 0;
    const FsStatus s = copyFolderLocked(unit, fromSpace, f, toSpace, newID, id);
    if (s != FsStatus::OK) return s;
  }
  return FsStatus::OK;
}

FsStatus FileStore::copyInto(int64_t fromSpace, int64_t objectID, bool isFolder, int64_t toSpace,
                             int64_t toParentID, int64_t& newID) {
  newID = 0;
  Unit unit(*this);
  if (!ensureSpaceLocked(toSpace)) return unit.finish(FsStatus::NotFound);
  if (toParentID != 0 && !folderLocked(toSpace, toParentID)) {
    return unit.finish(FsStatus::BadParent);
  }
  FsStatus status;
  if (isFolder) {
    auto f = folderLocked(fromSpace, objectID);
    if (!f) return unit.finish(FsStatus::NotFound);
    status = copyFolderLocked(unit, fromSpace, *f, toSpace, toParentID, newID);
  } else {
    auto f = fileLocked(fromSpace, objectID, true);
    if (!f) return unit.finish(FsStatus::NotFound);
    status = copyFileLocked(unit, *f, toSpace, toParentID, newID);
  }
  status = unit.finish(status);
  // The copy may have set an ID before a later step failed; that row has been rolled back, so the
  // ID must not reach the caller.
  if (status != FsStatus::OK) newID = 0;
  return status;
}

// Stores a content given in one string, through the same steps as a streamed upload. The name
// check is turned off and the size is passed as unknown. Returns the file's ID, or 0 on a failure.
int64_t FileStore::plantFile(int64_t spaceID, int64_t parentID, const std::string& name,
                             const std::string& extension, const std::string& content,
                             const std::string& md5) {
  Upload upload;
  if (beginUpload(spaceID, parentID, name, extension, 0, -1, false, upload) != FsStatus::OK) {
    return 0;
  }
  // A content of two and a half chunks is appended in three calls. An empty one skips the loop and
  // is committed with no chunks and size 0.
  for (size_t at = 0; at < content.size(); at += static_cast<size_t>(kChunkSize)) {
    if (appendChunk(upload, content.substr(at, static_cast<size_t>(kChunkSize))) != FsStatus::OK) {
      abortUpload(upload);
      return 0;
    }
  }
  // A digest passed by the caller is recorded in place of the computed one.
  const std::string real = ChunkStore::describe(content).md5;
  const int64_t id = upload.fileID;
  if (finishUpload(upload, md5.empty() ? real : md5) != FsStatus::OK) {
    abortUpload(upload);
    return 0;
  }
  return id;
}

// Removes the blobs that no chunk row names any more. The guard is held until the bytes are gone,
// which keeps out storeChunk and appendChunk, whose blobs have no chunk row yet for a moment.
void FileStore::collectGarbage() {
  auto collecting = chunks_.collectGuard();
  std::vector<std::string> unused;
  {
    auto guard = db_.lock();
    Statement s(db_,
                "SELECT sha256 FROM fs_blobs b WHERE NOT EXISTS (SELECT 1 FROM fs_chunks c WHERE "
                "c.blob = b.sha256)");
    while (s.step()) unused.push_back(s.text(0));
    // The list is read to its end first, so that rows are not deleted while the query is still
    // walking over them.
    for (const auto& sha : unused) {
      Statement d(db_, "DELETE FROM fs_blobs WHERE sha256 = ?");
      d.bind(1, sha).run();
    }
  }
  // Rows go first and bytes second: if this stops halfway, unlisted bytes are left over, not rows
  // that point at nothing. The database lock is already released, so other work goes on while the
  // bytes are removed.
  for (const auto& sha : unused) chunks_.remove(sha);
}

}  // namespace movari::local
