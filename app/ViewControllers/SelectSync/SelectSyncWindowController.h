// The selective-sync sheet: the user's folder tree on the service in a column
// browser whose rows carry a three-state check box; unticking a folder leaves
// it (and everything below it) out of synchronisation.
//
// Usage: create it, call beginSheet(parentWindow) (a window-modal dialog,
// centred over that window and kept inside its screen); the
// callback runs once when the sheet ends: return code 1 (Update) with the new
// exclude list, or 0 (Cancel) with the list the sheet was given. A caller may
// show the same controller again; the tree and the working list are kept.
//
// Listing: with isCached the tree is built at once from the given listings;
// otherwise the sheet asks the service (command 3) and falls back to the
// folders the store has indexed when that fails. isCached() then says whether
// myFolders()/groupFolders() hold a completed service listing, so a caller can
// pass them back as a cache next time.
//
// Exclude entries: see SelectSyncTree. UI thread only; the listing's
// completion arrives on the main queue, and is dropped if the sheet is gone.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewControllers/SelectSync/SelectSyncTree.h"
#include "foundation/records/QVDirInfo.h"

class QColumnView;
class QLabel;
class QPushButton;

namespace vx {

class ButtonCellWithCheckBox;
class DBAccessor;
class MovariAPIClient;
class SelectSyncTreeModel;

// Problem line shown when the listing's folders cannot be put in a tree.
inline constexpr const char* kInvalidSpacePaths = "您的Movari目录结构异常，请联系产品支持人员";
// Log format of the path completion's message.
inline constexpr const char* kUnableToCompletePath = "%@";
// Tells the user that one choice covers folders whose names differ only in
// letter case (the exclude list cannot tell them apart).
inline constexpr const char* kCaseTwinNotice =
    "注意：目录“%@”与“%@”的名称仅大小写不同，二者的同步选择相同";

// Where the sheet lists folders; null members mean the process's shared
// instances.
struct SelectSyncServices {
  MovariAPIClient* client = nullptr;
  DBAccessor* store = nullptr;
};

class SelectSyncWindowController : public QDialog {
  Q_OBJECT

 public:
  using SheetEnded =
      std::function<void(int returnCode, const std::vector<std::string>& excludeDirs)>;
  using FolderMap = std::map<std::string, std::vector<QVDirInfo>>;

  SelectSyncWindowController(int64_t userID, std::vector<std::string> excludeDirs, bool isCached,
                             std::vector<QVDirInfo> myFolders, FolderMap groupFolders,
                             SheetEnded sheetEnded = {}, SelectSyncServices services = {},
                             QWidget* parent = nullptr);
  ~SelectSyncWindowController() override;

  // Shows the sheet window-modally on `window` (or on its own without one).
  void beginSheet(QWidget* window);
  // Replaces the callback for the next end of the sheet.
  void setSheetEnded(SheetEnded sheetEnded) { sheetEnded_ = std::move(sheetEnded); }

  // ---- Results and state (also for tests) ----
  bool isCached() const { return isCached_; }
  const std::vector<QVDirInfo>& myFolders() const { return *myFolders_; }
  const FolderMap& groupFolders() const { return *groupFolders_; }
  const std::vector<std::string>& excludeDirs() const { return excludeDirs_; }
  SelectSyncTree& tree() { return *tree_; }
  bool isListing() const { return listing_; }
  QColumnView* dirBrowser() const { return dirBrowser_; }
  QPushButton* updateButton() const { return updateButton_; }
  QLabel* feedBackTextField() const { return feedBackTextField_; }
  SelectSyncTreeModel* model() const { return model_; }

  // ---- Actions ----
  void updateClicked();
  void cancelClicked();
  void selectAllClicked();
  void deselectAllClicked();
  // A click on the check box of `node`'s row.
  void checkBoxClicked(DirNode& node);
  // Closing the window is a Cancel.
  void reject() override;

 private:
  // Puts the sheet over `window`, inside that window's screen.
  void placeOver(QWidget& window);
  void startListing();
  void listingFinished(int32_t code);
  void buildTree();
  void updateVisibleItems();
  void endSheet(int returnCode);

  int64_t userID_;
  std::vector<std::string> excludeDirs_;
  bool isCached_;
  std::shared_ptr<std::vector<QVDirInfo>> myFolders_;
  std::shared_ptr<FolderMap> groupFolders_;
  SheetEnded sheetEnded_;
  SelectSyncServices services_;
  std::unique_ptr<SelectSyncTree> tree_;
  bool listing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QColumnView* dirBrowser_ = nullptr;
  SelectSyncTreeModel* model_ = nullptr;
  ButtonCellWithCheckBox* cell_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* selectAllButton_ = nullptr;
  QPushButton* deselectAllButton_ = nullptr;
  QLabel* feedBackTextField_ = nullptr;
};

}  // namespace vx
