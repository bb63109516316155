// The chooser sheet: the signed-in user's whole cloud tree in a column
// browser with check boxes, and the two lists of chosen folders and files
// that the chooser and the popover share.
//
// Creating it starts the first listing (command 1 for the user's own space,
// on a background thread). A listing that succeeds completes every path,
// sorts both lists by path ignoring case and rebuilds the tree; one that
// fails shows the client's text for the code and keeps the tree it had.
// Ticking a folder covers (ticks and disables) everything below it and
// replaces the folders chosen below it; OK is enabled exactly when the
// choice differs from the one the sheet was last opened with. Reload asks
// first ("注意"), then drops the choice and lists again.
//
// The window is a dialog the chooser shows window-modal on the compose
// window ("a sheet"). OK ends it with 1, cancel with 0; neither changes the
// lists. A listing refused for the token (-73) runs `onTokenRefused`, so the
// plug-in can ask VexaDrive for fresh tokens.
//
// Threading: main thread; only the request runs elsewhere, filling lists of
// its own that are handed over on the main thread. The controller may be
// destroyed while a listing runs (its result is then dropped), but the
// client must outlive the listing.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "mailplugin/ChooserTreeModel.h"
#include "mailplugin/DirNode.h"
#include "mailplugin/PluginClient.h"

class QColumnView;
class QLabel;

class QProgressBar;
class QPushButton;

namespace vx::mail {

class ButtonCellWithCheckBox;

inline constexpr const char* kVXPluginTitleString = "VexaMovari 个人文件空间";
inline constexpr const char* kFoldersAndFilesCountLabel = "文件夹总数：%ld，文件总数：%ld";
inline constexpr const char* kLoadFailedAsTheReason = "文件结构加载失败，异常原因：%@";
inline constexpr const char* kButtonRefreshingString = "加载中...";
inline constexpr const char* kButtonReloadString = "重新加载";
inline constexpr const char* kAttentionString = "注意";
inline constexpr const char* kRefreshWarningString =
    "重新加载服务器最新文件结构会重置你既有的选择，确定加载吗？";
inline constexpr const char* kConfirmString = "确定";
inline constexpr const char* kCancelString = "取消";

inline constexpr int kDisplayFoldersMode = 0;
inline constexpr int kDisplayAllMode = 1;

class VXChooserWindowController : public QObject {
  Q_OBJECT
 public:
  using ChosenFolders = std::shared_ptr<std::vector<QVDirInfo>>;
  using ChosenFiles = std::shared_ptr<std::vector<QVFileInfo>>;

  VXChooserWindowController(int displayMode, int allowChosenType, int chooseMode,
                            PluginClient& client = PluginClient::sharedClient());
  ~VXChooserWindowController() override;

  // The sheet's window (made with the controller, shown by the chooser).
  QDialog* window() const { return window_.data(); }
  // The chosen lists: the same objects for the controller's whole life.
  const ChosenFolders& chosenFolders() const { return chosenFolders_; }
  const ChosenFiles& chosenFiles() const { return chosenFiles_; }
  const std::vector<QVDirInfo>& allFolders() const { return allFolders_; }
  const std::vector<QVFileInfo>& allFiles() const { return allFiles_; }
  DirNode* rootNode() const { return rootNode_.get(); }
  ChooserTreeModel& model() { return *model_; }

  void setOnTokenRefused(std::function<void()> f) { onTokenRefused_ = std::move(f); }
  // Runs after each listing's result has been applied (tests wait on it).
  void setOnListingDone(std::function<void(QVResult)> f) { onListingDone_ = std::move(f); }
  bool isListing() const { return listing_; }

  // Before the sheet is shown again: remembers the choice, disables OK and
  // rebuilds the tree from the lists.
  void reloadChosenData();
  // A click on a node's check box.
  void setObjectValue(ChooserNode* node);
  [[nodiscard]] bool isChanged() const;

  // Window actions.
  void updateClicked();
  void cancelClicked();
  void reloadClicked();
  void reloadAlertSheetDidEnd(int returnCode);
  QMessageBox* reloadAlert() const { return reloadAlert_; }

  // Controls, for the chooser and tests.
  QColumnView* dirBrowser() const { return dirBrowser_; }
  QPushButton* updateButton() const { return updateButton_; }
  QPushButton* refreshButton() const { return refreshButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QLabel* progressTextField() const { return progressTextField_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }

 private:
  void awakeFromNib();
  void loadDataFromServer();
  void updateUI(bool isRefreshing);
  void loadDataCallback(QVResult code);
  bool fulfillAbsPathAndSortAll();
  void buildNodes();
  void buildDirNodes();
  void buildFileNodes();
  int getDirChosenState(const QVDirInfo& dir) const;
  int getFileChosenState(const QVFileInfo& file) const;
  void updateVisibleItems(ChooserNode* node);
  void updateChosenItem(ChooserNode* node, int state);
  void removeSubFoldersAndFiles(const std::string& lowerPath);
  void removeFile(const std::string& lowerPath);

  int displayMode_;
  int allowChosenType_;
  int chooseMode_;
  PluginClient& client_;
  std::vector<QVDirInfo> allFolders_;
  std::vector<QVFileInfo> allFiles_;
  ChosenFolders chosenFolders_;
  ChosenFiles chosenFiles_;
  std::vector<QVDirInfo> originalChosenFolders_;
  std::vector<QVFileInfo> originalChosenFiles_;
  std::map<int64_t, DirNode*> dirIDAndNodeMap_;
  std::unique_ptr<DirNode> rootNode_;
  bool listing_ = false;
  // Bumped by each listing so that only the latest one's result is applied.
  uint64_t listingGeneration_ = 0;
  std::function<void()> onTokenRefused_;
  std::function<void(QVResult)> onListingDone_;

  // Owned by the controller; a compose window carries it only while it is
  // shown there, but should that window delete it anyway, the pointer
  // turns null instead of dangling.
  QPointer<QDialog> window_;
  ChooserTreeModel* model_ = nullptr;
  ButtonCellWithCheckBox* cell_ = nullptr;
  QColumnView* dirBrowser_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLabel* titleTextField_ = nullptr;
  QLabel* progressTextField_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QPointer<QMessageBox> reloadAlert_;
};

}  // namespace vx::mail
