// The preferences window's sync-folder move and selective-sync change.
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

#include "app/ViewControllers/Settings/ExcludeDirForms.h"
#include "app/ViewControllers/Settings/MainSettingWindowController.h"
#include "app/ViewControllers/Settings/SettingsTexts.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/qt/SheetFocus.h"

namespace vx {
namespace {

// For a path ending in a slash, parent_path() only drops the slash, so it is taken twice:
// "/home/u/Box/" becomes "/home/u/Box" and then "/home/u". An empty path stays empty.
std::string folderOf(const std::string& rootDir) {
  std::filesystem::path p(rootDir);
  if (!rootDir.empty() && rootDir.back() == '/') p = p.parent_path();
  return p.parent_path().string();
}

}  // namespace

void MainSettingWindowController::moveRootDir() {
  if (moving_) {
    // The pop-up is disabled during a move; a call from elsewhere is refused.
    moveRootDirButton->setCurrentIndex(0);
    return;
  }
  std::optional<std::string> chosen = deps_.chooseFolder(folderOf(userSettingInfo_.rootDir));
  // Choosing an entry has changed what the pop-up displays; going back to the first item before
  // the cancel check makes it name the current folder again whether or not a move follows.
  moveRootDirButton->setCurrentIndex(0);
  if (!chosen || chosen->empty()) return;
  std::string folder = *chosen;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The loop above leaves a lone "/" intact, so the root needs its own case to avoid a double
  // slash. The closing slash matters for the comparison below, which is plain text equality: a
  // stored root without one would not match.
  std::string destination = (folder == "/" ? std::string("/") : folder + "/") + kLocalRootDir + "/";
  if (destination == userSettingInfo_.rootDir) return;

  // The busy state is set before the engine is called and cleared only in rootDirMoved(), so every
  // path from here must end in `done`.
  moving_ = true;
  moveRootDirButton->setEnabled(false);
  movingProgressIndicator->show();
  VXLogInfo("moving the sync folder to %@", destination);
  QPointer<MainSettingWindowController> self(this);
  auto done = [self, destination](int32_t code) {
    // The engine calls back on its own queue: all window state is touched
    // on the main thread, and only while the window lives.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, destination, code] {
          if (self) self->rootDirMoved(code, destination);
        },
        Qt::QueuedConnection);
  };
  if (actions_.moveRootDir) {
    actions_.moveRootDir(destination, std::move(done));
  } else {
    // With no engine action the failure takes the same queued route, so rootDirMoved() still runs
    // after this method has returned and ends the busy state.
    done(kQVRootDirMoveFailed);
  }
}

// Ends the busy state first, whatever the code, so that the pop-up is usable again after a failure
// too. The stored path and the sidebar change only on success.
void MainSettingWindowController::rootDirMoved(int32_t code, const std::string& destination) {
  moving_ = false;
  movingProgressIndicator->hide();
  moveRootDirButton->setEnabled(true);
  moveRootDirButton->setCurrentIndex(0);
  if (code == kQVSuccess) {
    // Copied before rootDir is overwritten, because the sidebar entry to remove is found by the
    // old path.
    std::string old = userSettingInfo_.rootDir;
    userSettingInfo_.rootDir = destination;
    retitleRootDirItem();
    // The old place no longer holds the sync folder: its sidebar entry goes.
    if (!old.empty() && deps_.removeFavoriteItem) deps_.removeFavoriteItem(old);
    if (deps_.addFavoriteItem) deps_.addFavoriteItem(destination);
    VXLogInfo("sync folder moved to %@", destination);
    return;
  }
  VXLogError("the sync folder could not be moved to %@: %d", destination, code);
  // One code has its own text; every other failure is reported with the text that names the sync
  // folder.
  QString body = code == kQVRootDirMoveFailed
                     ? QString::fromUtf8(kMoveRootDirLockedBody)
                     : QString::fromStdString(
                           stringWithFormat(kMoveRootDirExistsFormat, std::string(kLocalRootDir)));
  openAlert(QString::fromUtf8(kMoveRootDirFailedTitle), body, QString::fromUtf8(kOKString),
            QString(), nullptr);
}

void MainSettingWindowController::selectSync() {
  std::vector<std::string> stored;
  if (deps_.store) (void)deps_.store->getExcludeDirs(stored);
  // The list is rebuilt from the store on each opening, so choices from an earlier sheet are not
  // carried over. Without a store it starts from an empty list.
  excludeDirs_ = excludeDirsToSheetForm(stored, userSettingInfo_.rootDir);
  // Emptied so that folders listed for an earlier sheet are not shown again; the false passed
  // below as isCached agrees with this.
  myFoldersCache_.clear();
  groupFoldersCache_.clear();
  QPointer<MainSettingWindowController> self(this);
  if (!deps_.openSelectSync) {
    // The sheet last opened is replaced by a new one that lists afresh.
    if (selectSyncWC_) selectSyncWC_->deleteLater();
    selectSyncWC_ = new SelectSyncWindowController(
        userInfo_.userID, excludeDirs_, false, myFoldersCache_, groupFoldersCache_,
        [self](int returnCode, const std::vector<std::string>& list) {
          if (self) self->selectSyncSheetEnded(returnCode == 1, list);
        },
        deps_.selectSyncServices, this);
    platform::returnKeyboardWhenSheetEnds(selectSyncWC_);
    selectSyncWC_->beginSheet(this);
    return;
  }
  deps_.openSelectSync(this, userInfo_.userID, excludeDirs_, false, myFoldersCache_,
                       groupFoldersCache_, [self](bool updated, std::vector<std::string> list) {
                         if (self) self->selectSyncSheetEnded(updated, std::move(list));
                       });
}

void MainSettingWindowController::selectSyncSheetEnded(bool updated,
                                                       std::vector<std::string> list) {
  // After a cancel, excludeDirs_ keeps the list loaded when the sheet was opened.
  if (!updated) return;
  excludeDirs_ = std::move(list);
  // sheetDidEnd() receives only a code and a context text, so the new list must already be in
  // excludeDirs_ when it is called.
  sheetDidEnd(1, kSelectSheetContextString);
}

}  // namespace vx
