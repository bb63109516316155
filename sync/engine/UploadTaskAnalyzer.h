// Turns the difference between a space's local folder and the store's
// records of that space into upload tasks, in running order:
//   1. folder renames and moves      2. folder additions
//   3. file renames and moves        4. file deletions
//   5. folder deletions, deepest first (each only once the service holds
//      nothing else in that folder)
//   6. file additions                7. file modifications
// (renames and moves by old path, every other group by its own path; a
// folder moved into a folder that is itself added or moved in the same
// batch follows the folder additions).
//
// Deletions are only emitted for store rows that are synchronised (state 0)
// with a service identifier above 0: a folder the service holds but that
// could not be created here (a parked row), or a row without identifier,
// never becomes a deletion on the service. Rows below a folder that could
// not be listed, or below a parked name twin (see LocalTreeScanner), are
// left out of the comparison for the same reason, and so is a row missing
// locally (nothing there, or an item of the other kind: a new folder where
// the file was) that a parked twin may be the new name of (same folder;
// for a file also the same size and modification time): its deletion
// waits until the new name can be sent as the rename.
//
// A store folder missing locally whose identity on disk (see
// FolderIdentities, when the caller keeps one) now stands at a path the
// store does not hold is the same folder renamed or moved: one rename or
// move of the service's folder, whatever changed inside it (that is left to
// the next scan, which the caller runs after a folder relocation). The
// identity counts only with the birth time equal on both sides or, where
// the file system keeps no birth time, with a file the store had in sync
// below the old path found at the same place below the new one with the
// same size and modification time: a new folder often gets the inode of
// one just deleted. Without that the operation forest pairs folders by
// their contents.
//
// A folder or file whose identity was last seen at another synchronised
// path stays that item whatever else changed in the same look (see
// MoveChains.h): items renamed onto each other's paths (a chain, a swap)
// each go up as a rename or move of their own, in an order in which each
// target name is free (a swap through a free name), ahead of the other
// file renames and moves; a path whose own item moved away is never sent
// as a deletion or a change. A file moved into a folder that is renamed in
// the same look is moved after the folder's rename. An item put at a
// synchronised path whose own item did not move away (another file moved
// over it, an editor's new file beside the original it renamed as its
// backup) stays a change of that path.
//
// Size and modification time in milliseconds decide "modified", with one
// exception: a synchronised file whose identity on disk is not the one
// last seen at its path (on the same file system; a file the engine put there
// itself is forgotten there, see FileIdentities)
// is another file put in its place, whatever its size and times. It is sent
// as the row's new content unless it holds the content the row records:
// known without a read when it is, by its identity, the file of a removed
// row of its size and times; else compared (with `reads`, off the caller's
// queue, the file waiting until then). A rewrite in place is the same file
// and is not read. A new file
// of a removed synchronised file's size and times is that file renamed or
// moved when its identity on disk (device, inode and birth time, kept in
// FileIdentities when the caller keeps one) is the one last seen at the
// removed path; only where that does not show it (no birth time kept, no
// identity remembered, another identity) is its content read, to confirm
// it holds the removed row's content (see OpForest). With `reads` that
// read runs off the caller's queue: until it is done the new file and the
// removed rows it may belong to stay out of the batch.
//
// Stateless; runs on the sync manager's queue inside the local scan. The
// tasks get `ctx`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "sync/engine/ContentReads.h"
#include "sync/engine/FolderIdentities.h"
#include "sync/engine/LocalTreeScanner.h"
#include "sync/engine/OpForest.h"
#include "sync/tasks/BaseTask.h"

namespace vx {

class UploadTaskAnalyzer {
 public:
  // The entry point. `ignorePaths`: lower-cased absolute path prefixes left
  // out (the space's exclusions; for the personal space also the team-space
  // folder and the cache folder). `dbFolders`/`dbFiles`: the store's rows of
  // the space (sorted in place). Tasks are appended to `tasks`; warnings for
  // the user (parked twins, link cycles, unreadable folders) to `warnings`
  // when given; the number of parked twins is added to `parkedNames` when
  // given. `identities`, when given, is this space's memory of its folders:
  // read for the pairing above, then updated with what this scan saw;
  // `fileIdentities` the same for its files. `reads`, when given, reads
  // the contents to compare (see above); else they are read here. `links`,
  // when given, is this space's memory of the folders its folder links led
  // to: a link is followed only into that folder (see LocalTreeScanner),
  // and the memory is updated with what this scan followed; the links that
  // now lead to another folder holding files are noted there
  // (LinkTargets::takeElsewhere()) for the caller to merge.
  static void getTask(SyncContext& ctx, int64_t userID, const std::string& rootPath,
                      const std::vector<std::string>& ignorePaths,
                      std::vector<QVDirInfo>& dbFolders, std::vector<QVFileInfo>& dbFiles,
                      TaskList& tasks, std::vector<std::string>* warnings = nullptr,
                      size_t* parkedNames = nullptr, FolderIdentities* identities = nullptr,
                      FileIdentities* fileIdentities = nullptr, ContentReads* reads = nullptr,
                      LinkTargets* links = nullptr);

  // The scan alone (see LocalTreeScanner).
  static void getLocalFoldersAndFiles(const std::string& folderPath,
                                      const std::string* symbolicLinkPath,
                                      const std::vector<std::string>& ignorePaths,
                                      std::vector<QVDirInfo>& localFolders,
                                      std::vector<QVFileInfo>& localFiles);

  // Sorted merges of both sides (both arrays sorted by compare()).
  static void getFolderTask(SyncContext& ctx, int64_t userID,
                            const std::vector<QVDirInfo>& dbFolders,
                            const std::vector<QVDirInfo>& localFolders, TaskList& folderTasks);
  static void getFileTask(SyncContext& ctx, int64_t userID, const std::vector<QVFileInfo>& dbFiles,
                          const std::vector<QVFileInfo>& localFiles, TaskList& fileTasks);

  // Pairs deletions with additions into renames and moves and orders all.
  static void merge(SyncContext& ctx, const std::string& rootPath, const TaskList& folderTasks,
                    const TaskList& fileTasks, TaskList& tasks, FilePairing* pairing = nullptr);
};

}  // namespace vx
