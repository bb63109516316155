// The service's file store: spaces, the folder tree, files with their
// versions and chunk lists, quota, and the change history (ChangeLog).
//
// Spaces. The personal space of an account has the account's identifier; a
// team space is one of the GroupStore, and only its members address it. The
// store keeps one fs_spaces row per space it has touched (used bytes, and the
// quota of a team space), made on first use.
//
// Tree. Folders and files have their own identifier sequences; parent 0 is
// the space's root. Names are stored exactly as given. The service's calls
// accept a name only when it is not empty, not "." or "..", holds no "/" or
// NUL and is at most 255 bytes (validName); the plant* test hooks bypass that.
// A name is taken in a folder by a folder or a committed file of that name
// (a file's name is its name plus "." and its extension when it has one).
//
// Versions. A file's content is a committed version: an ordered list of
// chunk rows, each naming a blob of the ChunkStore by its SHA-256. Announcing
// a file or a change (announceNew / announceChange) hands out a pending
// version with its chunk rows; rows whose bytes the store already holds for a
// space the caller may address are filled at once (needUpload false), the
// others are filled by storeChunk. commit makes a complete pending version
// current, discard drops a pending one. A file whose first version was never
// committed is invisible to listings and look-ups. Versions count up per file
// and are never handed out twice.
//
// Quota is counted in KB (1,024 bytes) as the service reports it: a personal
// space uses the account's max_quota and current_quota columns, a team space
// its fs_spaces row (10 GiB when first used). Committed sizes move current_quota by the change of
// the space's used bytes rounded up to whole KB; set figures (setQuota) are kept as the base. Free
// bytes = (max - current) * 1024; an announcement or commit that would grow a space beyond that is
// refused (OutOfQuota).
//
// Every change records a ChangeEvent (see ChangeLog.h) in the same
// transaction, and publishes it after the commit.
//
// Thread-safe: every operation is one unit under the database lock (writes in
// one transaction). Blobs are written outside that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localservice/ChangeLog.h"
#include "localservice/ChunkStore.h"
#include "localservice/Database.h"
#include "localservice/GroupStore.h"
#include "localservice/ServiceClock.h"
#include "localservice/StreamedBody.h"

namespace movari::local {

enum class FsStatus {
  OK,
  NotFound,    // no such space, folder, file, version or chunk (or not in the space)
  BadParent,   // the target folder does not exist
  NameTaken,   // the folder already holds that name
  BadName,     // a name the service does not accept
  BadRequest,  // a request that contradicts itself or the store
  OutOfQuota,
  NoAccess,
  Conflict,    // the request names a version that is no longer current
  Incomplete,  // a commit of a version whose chunks are not all there
  Failed,      // the disk or the database refused
};

enum class SpaceKind { Personal = 1, Team = 2 };

struct SpaceRecord {
  int64_t id = 0;
  SpaceKind kind = SpaceKind::Personal;
  std::string name;
  int64_t ownerID = 0;
};

struct QuotaFigures {
  int64_t maxKB = 0;
  int64_t currentKB = 0;
  int64_t usedBytes = 0;  // committed content of the space
  int64_t freeBytes() const { return (maxKB - currentKB) * 1024; }
};

struct FolderRecord {
  int64_t id = 0;
  int64_t spaceID = 0;
  int64_t parentID = 0;
  std::string name;
  int64_t createdMs = 0;
  int64_t modifiedMs = 0;
};

struct FileRecord {
  int64_t id = 0;
  int64_t spaceID = 0;
  int64_t parentID = 0;
  std::string name;       // without extension
  std::string extension;  // without the dot; empty when none
  int64_t version = 0;    // committed version, 0 when none yet
  int64_t size = 0;
  std::string md5;
  uint64_t attribute = 0;
  int64_t createdMs = 0;
  int64_t modifiedMs = 0;

  std::string fullName() const { return extension.empty() ? name : name + "." + extension; }
};

struct ChunkRecord {
  int64_t id = 0;
  int64_t fileID = 0;
  int64_t version = 0;
  int64_t index = 0;  // position in the file, from 0
  int64_t size = 0;
  std::string md5;
  uint32_t checksum = 0;
  std::string blob;  // SHA-256 of the bytes once held, empty while missing
};

// One entry of a chunk list a client announces.
struct ChunkAnnouncement {
  bool known = false;  // names a chunk the service gave out ("id")
  int64_t id = 0;      // the service's chunk identifier when known
  int64_t index = 0;   // the client's temporary identifier otherwise
  int64_t size = 0;
  std::string md5;
  uint32_t checksum = 0;
  int64_t pre = -1;
  int64_t next = -1;
};

struct NewFileRequest {
  int64_t parentID = 0;
  std::string name;
  std::string extension;
  int64_t size = 0;
  std::string md5;
  uint64_t attribute = 0;
};

struct Announced {
  int64_t fileID = 0;
  int64_t version = 0;
  std::vector<ChunkRecord> chunks;  // blob empty: the client must send it
};

class FileStore {
 public:
  FileStore(Database& db, const ServiceClock& clock, ChunkStore& chunks, const GroupStore& groups);
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // Creates the tables. False with `error` set on failure.
  bool open(std::string& error);

  static bool validName(const std::string& name);

  ChangeLog& changes() { return changes_; }
  Database& database() { return db_; }
  ChunkStore& blobs() { return chunks_; }

  // ---- Spaces -------------------------------------------------------------
  // Own personal space, or a team space the account is a member of.
  bool canAccess(int64_t accountID, int64_t spaceID);
  // The account's personal space first, then its team spaces by identifier.
  std::vector<SpaceRecord> spacesOf(int64_t accountID);
  std::optional<SpaceRecord> space(int64_t spaceID);
  std::optional<QuotaFigures> quota(int64_t spaceID);
  FsStatus setQuota(int64_t spaceID, int64_t currentKB, int64_t maxKB);

  // ---- Tree ---------------------------------------------------------------
  std::vector<FolderRecord> allFolders(int64_t spaceID);
  std::vector<FileRecord> allFiles(int64_t spaceID);  // committed files only
  // The folders and committed files directly in a folder (0: the root).
  FsStatus children(int64_t spaceID, int64_t folderID, std::vector<FolderRecord>& folders,
                    std::vector<FileRecord>& files);
  std::optional<FolderRecord> folder(int64_t spaceID, int64_t folderID);
  std::optional<FileRecord> file(int64_t spaceID, int64_t fileID);  // committed only
  // Paths inside the space: "/a/b/" for folders, "/a/b/c.txt" for files.
  std::optional<FolderRecord> folderByPath(int64_t spaceID, const std::string& path);
  std::optional<FileRecord> fileByPath(int64_t spaceID, const std::string& path);
  std::string folderPath(int64_t spaceID, int64_t folderID);
  std::string filePath(const FileRecord& file);

  // Creating a folder whose name is already a folder there answers that
  // folder (OK with its identifier); a file of that name is NameTaken.
  FsStatus createFolder(int64_t spaceID, int64_t parentID, const std::string& name, int64_t& id);
  // Creates the missing folders of a path ("/a/b/") and gives the last one.
  FsStatus ensureFolderPath(int64_t spaceID, const std::string& path, int64_t& id);
  FsStatus moveFolder(int64_t spaceID, int64_t folderID, int64_t newParentID);
  FsStatus renameFolder(int64_t spaceID, int64_t folderID, const std::string& name);
  FsStatus deleteFolder(int64_t spaceID, int64_t folderID);  // with everything below it
  // The same, on the strength of the caller's last seen change version:
  // Conflict (nothing deleted) when the folder itself or anything still in
  // or below it changed after `seenVersion` (created, edited, renamed or
  // moved in).
  FsStatus deleteFolderSeen(int64_t spaceID, int64_t folderID, int64_t seenVersion);
  FsStatus moveFile(int64_t spaceID, int64_t fileID, int64_t newParentID);
  FsStatus renameFile(int64_t spaceID, int64_t fileID, const std::string& name,
                      const std::string& extension);
  // `knownVersion` > 0 must be the current version (Conflict otherwise).
  FsStatus deleteFile(int64_t spaceID, int64_t fileID, int64_t knownVersion);
  // All-or-nothing moves and deletes of many entries.
  FsStatus moveMany(int64_t spaceID, const std::vector<int64_t>& folderIDs,
                    const std::vector<int64_t>& fileIDs, int64_t destinationID);
  FsStatus removeMany(int64_t spaceID, const std::vector<int64_t>& folderIDs,
                      const std::vector<int64_t>& fileIDs);
  // Folders and files below a folder whose name contains the text (ASCII
  // letters in either case).
  FsStatus search(int64_t spaceID, int64_t folderID, const std::string& text,
                  std::vector<FolderRecord>& folders, std::vector<FileRecord>& files);

  // ---- Versions and chunks --------------------------------------------------
  // `accountID` decides which held chunks may be reused (the spaces it may
  // address).
  FsStatus announceNew(int64_t accountID, int64_t spaceID, const NewFileRequest& request,
                       const std::vector<ChunkAnnouncement>& chunks, Announced& out);
  FsStatus announceChange(int64_t accountID, int64_t spaceID, int64_t fileID, int64_t baseVersion,
                          int64_t size, const std::string& md5,
                          const std::vector<ChunkAnnouncement>& chunks, Announced& out);
  // The bytes of one chunk of a pending version; checked against its size,
  // MD5 and weak checksum (BadRequest when they differ).
  FsStatus storeChunk(int64_t spaceID, int64_t fileID, int64_t chunkID, const std::string& bytes);
  FsStatus commit(int64_t spaceID, int64_t fileID, int64_t version, int64_t size);
  FsStatus discard(int64_t spaceID, int64_t fileID, int64_t version);
  // Versions announced and neither committed nor dropped, as (file
  // identifier, version) pairs in that order.
  std::vector<std::pair<int64_t, int64_t>> pendingVersions(int64_t spaceID);
  // With `fresh`, announceNew gives every announcement a file identifier
  // of its own, also for a name announced before and never committed.
  void setNewFileIDPerAnnouncement(bool fresh) { freshIDPerAnnouncement_ = fresh; }
  // With `on`, the folder calls answer a creation on a taken name the way
  // some deployments of the service do: with the "no such item" code -500
  // instead of -600. May be switched while serving.
  void setFolderNameTakenAs500(bool on) { folderNameTakenAs500_ = on; }
  bool folderNameTakenAs500() const { return folderNameTakenAs500_; }
  // See ServiceOptions::maxNameBytes.
  void setMaxNameBytes(int bytes) { maxNameBytes_ = bytes; }
  int maxNameBytes() const { return maxNameBytes_; }
  // The chunk list of a committed version (0: the current one).
  FsStatus versionChunks(int64_t spaceID, int64_t fileID, int64_t version, int64_t& versionOut,
                         std::vector<ChunkRecord>& chunks);
  // One held chunk of any committed version of the file.
  FsStatus chunkOf(int64_t spaceID, int64_t fileID, int64_t chunkID, ChunkRecord& chunk);

  // Whole contents: a pending version filled chunk by chunk, then committed.
  // `existingFileID` > 0 writes a new version of that file; otherwise a new
  // version of the file of that name in the folder, or a new file. A folder
  // of that name is NameTaken. `expectedSize` >= 0 is checked against the
  // quota up front (the commit checks again). `checkName` false accepts any
  // name (test hooks).
  struct Upload {
    int64_t spaceID = 0;
    int64_t fileID = 0;
    int64_t version = 0;
    int64_t nextIndex = 0;
    int64_t size = 0;
  };
  FsStatus beginUpload(int64_t spaceID, int64_t parentID, const std::string& name,
                       const std::string& extension, int64_t existingFileID, int64_t expectedSize,
                       bool checkName, Upload& upload);
  // Stores one chunk (at most kChunkSize bytes) as the next of the upload.
  FsStatus appendChunk(Upload& upload, const std::string& bytes);
  // Commits with the MD5 of the whole content as computed by the caller
  // (recorded as given; the caller read the bytes it stored).
  FsStatus finishUpload(Upload& upload, const std::string& md5);
  void abortUpload(Upload& upload);

  // The content of chunks as a reply stream (no lock held while it runs).
  std::shared_ptr<const ReplyStream> contentStream(const std::vector<ChunkRecord>& chunks);
  // Whole committed content (small files and tests).
  std::optional<std::string> readContent(int64_t spaceID, int64_t fileID, int64_t version);

  // Copies a folder tree or a file into another space's folder (content
  // shared by blob). The copy's identifier in `newID`.
  FsStatus copyInto(int64_t fromSpace, int64_t objectID, bool isFolder, int64_t toSpace,
                    int64_t toParentID, int64_t& newID);

  // ---- Test hooks: entries no call would create ----------------------------
  int64_t plantFolder(int64_t spaceID, int64_t parentID, const std::string& name);
  // A committed file with the given bytes; `md5` non-empty is recorded as its
  // MD5 whatever the bytes are.
  int64_t plantFile(int64_t spaceID, int64_t parentID, const std::string& name,
                    const std::string& extension, const std::string& content,
                    const std::string& md5);

  // Removes blobs no chunk row uses any more.
  void collectGarbage();

 private:
  class Unit;

  bool ensureSpaceLocked(int64_t spaceID);
  std::optional<FolderRecord> folderLocked(int64_t spaceID, int64_t folderID);
  std::optional<FileRecord> fileLocked(int64_t spaceID, int64_t fileID, bool committedOnly);
  bool nameTakenLocked(int64_t spaceID, int64_t parentID, const std::string& fullName,
                       int64_t exceptFolder, int64_t exceptFile);
  std::string folderPathLocked(int64_t spaceID, int64_t folderID);
  std::string filePathLocked(const FileRecord& file);
  bool isBelowLocked(int64_t spaceID, int64_t folderID, int64_t ancestorID);
  std::optional<QuotaFigures> quotaLocked(int64_t spaceID);
  void addUsedBytesLocked(int64_t spaceID, int64_t deltaBytes);
  void deleteFileRowsLocked(int64_t fileID);
  FsStatus deleteFolderLocked(Unit& unit, int64_t spaceID, int64_t folderID, bool record);
  // Puts the folder below `newParentID` and records the move; false (nothing
  // recorded) when the row could not be written. No check is made here.
  bool moveFolderLocked(Unit& unit, int64_t spaceID, int64_t folderID, int64_t newParentID);
  // The same for a file; `file` follows the move.
  bool moveFileLocked(Unit& unit, FileRecord& file, int64_t newParentID);
  // The newest change version that touched the folder or anything below it.
  int64_t lastChangeInsideLocked(int64_t spaceID, int64_t folderID);
  FsStatus deleteFileLocked(Unit& unit, const FileRecord& file, bool record);
  FsStatus announceLocked(Unit& unit, int64_t accountID, int64_t spaceID, int64_t fileID,
                          int64_t size, const std::string& md5,
                          const std::vector<ChunkAnnouncement>& chunks, Announced& out);
  FsStatus commitLocked(Unit& unit, int64_t spaceID, int64_t fileID, int64_t version, int64_t size);
  std::vector<ChunkRecord> chunksLocked(int64_t fileID, int64_t version);
  FsStatus copyFileLocked(Unit& unit, const FileRecord& source, int64_t toSpace, int64_t toParentID,
                          int64_t& newID);
  FsStatus copyFolderLocked(Unit& unit, int64_t fromSpace, const FolderRecord& source,
                            int64_t toSpace, int64_t toParentID, int64_t& newID);

  Database& db_;
  const ServiceClock& clock_;
  ChunkStore& chunks_;
  const GroupStore& groups_;
  ChangeLog changes_;
  std::atomic<bool> freshIDPerAnnouncement_{false};
  std::atomic<bool> folderNameTakenAs500_{false};
  std::atomic<int> maxNameBytes_{255};
};

}  // namespace movari::local
