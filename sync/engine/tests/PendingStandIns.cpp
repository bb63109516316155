// TEMPORARY: weak stand-ins for parts other branches implement (sync
// sources, recent files, chunk transfer), so the download tests link before
// those land. Real definitions win at link time; this file goes once they
// are merged.
#include "foundation/base/QVErrorCodes.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncSourceDataManager.h"
#include "sync/tasks/TransferAssistant.h"

// A weak definition gives way to a strong one of the same function instead of failing the link as
// a duplicate.
#define VX_WEAK __attribute__((weak))

namespace vx {

VX_WEAK SyncSourceDataManager::SyncSourceDataManager(DBAccessor& db, MovariAPIClient& client,
                                                     SyncSourceListeners* listeners,
                                                     RecordFileHelper* recentFiles)
    : db_(db), client_(client), listeners_(listeners), recentFiles_(recentFiles) {}
// The ID is ignored, so every source shares the one rootPath_.
VX_WEAK std::string SyncSourceDataManager::getRootDir(int64_t) const { return rootPath_; }
// No separator is inserted before kLocalCacheDir; the trailing slash marks the result as a folder.
VX_WEAK std::string SyncSourceDataManager::getCachePath() const {
  return rootPath_ + kLocalCacheDir + "/";
}
VX_WEAK RecordFileHelper::RecordFileHelper(DBAccessor& db) : db_(db) {}
// The path is discarded and db_ is not touched.
VX_WEAK void RecordFileHelper::saveRecentlyFile(const std::string&) {}

struct TransferAssistant::Slot {};
VX_WEAK TransferAssistant::TransferAssistant(MovariAPIClient& client, DBAccessor& db,
                                             QVLogger& logger, DispatchQueue& taskQueue)
    : client_(client), db_(db), logger_(logger), queue_(taskQueue) {}
VX_WEAK TransferAssistant::~TransferAssistant() = default;
// The callback runs on the caller's thread before this function returns, so whatever it uses must
// be ready before the call.
VX_WEAK void TransferAssistant::initTaskAndStart(int64_t, const QVFileInfo&, std::string, int32_t,
                                                 Completion callback) {
  callback(kQVNetworkFailure);
}
VX_WEAK void TransferAssistant::clearAll() { progress_.clear(); }
// The function-local static is built on the first call and shared by all later ones.
VX_WEAK DeltaTransfer& DeltaTransfer::sharedTransfer() {
  static DeltaTransfer t;
  return t;
}
// This fails at once without trying the given TransferAssistant, so there is no fallback to a
// plain download.
VX_WEAK void DeltaTransfer::downloadFile(int64_t, const QVFileInfo&, const std::string&,
                                         TransferAssistant&, Completion callback) {
  callback(kQVNetworkFailure);
}
// Resuming ends the same way as a fresh start, with the failure reported before the return.
VX_WEAK void DeltaTransfer::continueDownloadFile(const QVFileInfo&, const std::string&,
                                                 TransferAssistant&, Completion callback) {
  callback(kQVNetworkFailure);
}

}  // namespace vx
