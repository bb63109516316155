/*
 * Lists the user's cloud tree on a background thread, turns the result into nodes for a column
 * view and keeps the chosen lists in step with the ticks. A listing passes from loadDataFromServer
 * through loadDataCallback to path completion, sorting and buildNodes, in that order, because
 * nodes are attached to parents already built. A tick passes through setObjectValue, which updates
 * the node, then the lists, then the OK button. The lists hold copies of the records, so they
 * outlive the nodes, and a rebuilt tree takes its ticks back from them.
 */
#include "mailplugin/VXChooserWindowController.h"

#include <QColumnView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/base/Log.h"
#include "foundation/base/StringFormat.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/records/TextOrder.h"
#include "mailplugin/ButtonCellWithCheckBox.h"
#include "mailplugin/PathTransHelper.h"
#include "mailplugin/PluginModels.h"

namespace vx::mail {

namespace {

bool samePathIgnoringCase(const std::string& a, const std::string& b) {
  return records::compareCanonicalIgnoringCase(a, b) == 0;
}

}  // namespace

VXChooserWindowController::VXChooserWindowController(int displayMode, int allowChosenType,
                                                     int chooseMode, PluginClient& client)
    : displayMode_(displayMode),
      allowChosenType_(allowChosenType),
      chooseMode_(chooseMode),
      client_(client),
      chosenFolders_(std::make_shared<std::vector<QVDirInfo>>()),
      chosenFiles_(std::make_shared<std::vector<QVFileInfo>>()) {
  // The window must exist before the listing starts, since updateUI sets its controls straight
  // away.
  awakeFromNib();
  loadDataFromServer();
}

VXChooserWindowController::~VXChooserWindowController() {
  // The view must let go of the nodes before they are freed.
  if (window_) {
    dirBrowser_->setModel(nullptr);
    delete window_.data();
  }
  // model_ is a child of this object, so it is deleted later, by QObject's destructor; by then no
  // view is left to query it about freed nodes.
  rootNode_.reset();
}

// The controls are children of the window and die with it, so the raw pointers to them hold only
// while window_ is not null. That is why methods that touch them test window_ first.
void VXChooserWindowController::awakeFromNib() {
  window_ = new QDialog();
  window_->setWindowTitle(kVXPluginTitleString);
  window_->resize(760, 460);
  auto* layout = new QVBoxLayout(window_.data());
  titleTextField_ = new QLabel(kVXPluginTitleString, window_.data());
  QFont titleFont = titleTextField_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  titleTextField_->setFont(titleFont);
  layout->addWidget(titleTextField_);

  model_ = new ChooserTreeModel(this);
  model_->setAllowChosenType(allowChosenType_);
  dirBrowser_ = new QColumnView(window_.data());
  // The user may resize the columns.
  dirBrowser_->setResizeGripsVisible(true);
  dirBrowser_->setModel(model_);
  // Only this mode installs the check box delegate; in other modes no click in the browser reaches
  // setObjectValue.
  if (chooseMode_ == 1) {
    cell_ = new ButtonCellWithCheckBox(dirBrowser_);
    dirBrowser_->setItemDelegate(cell_);
    connect(cell_, &ButtonCellWithCheckBox::toggled, this,
            [this](const QModelIndex& index) { setObjectValue(model_->nodeAt(index)); });
  }
  layout->addWidget(dirBrowser_, 1);

  auto* status = new QHBoxLayout();
  progressIndicator_ = new QProgressBar(window_.data());
  progressIndicator_->setRange(0, 0);  // busy
  progressIndicator_->setMaximumWidth(80);
  progressIndicator_->setTextVisible(false);
  progressTextField_ = new QLabel(window_.data());
  status->addWidget(progressIndicator_);
  status->addWidget(progressTextField_, 1);
  refreshButton_ = new QPushButton(kButtonReloadString, window_.data());
  cancelButton_ = new QPushButton(kCancelString, window_.data());
  updateButton_ = new QPushButton(kConfirmString, window_.data());
  updateButton_->setDefault(true);
  updateButton_->setEnabled(false);
  status->addWidget(refreshButton_);
  status->addWidget(cancelButton_);
  status->addWidget(updateButton_);
  layout->addLayout(status);

  connect(updateButton_, &QPushButton::clicked, this, [this] { updateClicked(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelClicked(); });
  connect(refreshButton_, &QPushButton::clicked, this, [this] { reloadClicked(); });
  // Escape and the window's close box count as cancel.
  connect(window_.data(), &QDialog::finished, this, [](int) { VXLogInfo("close"); });
}

void VXChooserWindowController::loadDataFromServer() {
  allFolders_.clear();
  allFiles_.clear();
  // Cleared in place, not replaced: the chooser holds the same list objects and must see them
  // empty too.
  chosenFolders_->clear();
  chosenFiles_->clear();
  updateUI(true);
  // With two listings under way, numbered 1 and 2, the counter stands at 2, so result 1 is dropped
  // even if it arrives last.
  const uint64_t generation = ++listingGeneration_;
  QPointer<VXChooserWindowController> self(this);
  PluginClient* client = &client_;
  BackgroundPool::shared().async([self, client, generation] {
    // The job fills lists of its own, so the main thread can go on reading allFolders_ and
    // allFiles_ without a lock while the request runs.
    auto folders = std::make_shared<std::vector<QVDirInfo>>();
    auto files = std::make_shared<std::vector<QVFileInfo>>();
    const QVResult code = client->getServerDirSync(0, *folders, *files);
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, generation, code, folders, files] {
          // Checked again on the main thread, because the controller may have gone or a newer
          // listing may have begun while this call waited in the queue.
          if (!self || generation != self->listingGeneration_) return;
          if (code == kQVSuccess) {
            self->allFolders_ = std::move(*folders);
            self->allFiles_ = std::move(*files);
          }
          // Ends the busy state before the callbacks run, so they see isListing() as false, and
          // the reload button comes back after a failure as well.
          self->updateUI(false);
          self->loadDataCallback(code);
        },
        Qt::QueuedConnection);
  });
}

void VXChooserWindowController::updateUI(bool isRefreshing) {
  if (!window_) return;  // its window was taken down with a compose window
  listing_ = isRefreshing;
  progressIndicator_->setVisible(isRefreshing);
  refreshButton_->setText(isRefreshing ? kButtonRefreshingString : kButtonReloadString);
  refreshButton_->setEnabled(!isRefreshing);
}

void VXChooserWindowController::loadDataCallback(QVResult code) {
  if (!window_) return;  // its window was taken down with a compose window
  if (code != kQVSuccess) {
    progressTextField_->setText(QString::fromStdString(
        stringWithFormat(kLoadFailedAsTheReason, PluginClient::getErrorDescription(code))));
    // Only asks for new tokens; no listing is started again here, so the user has to press reload.
    if (code == kQVLoginRequired && onTokenRefused_) onTokenRefused_();
  } else {
    // The counts are cast to long to match %ld in the label.
    progressTextField_->setText(QString::fromStdString(
        stringWithFormat(kFoldersAndFilesCountLabel, static_cast<long>(allFolders_.size()),
                         static_cast<long>(allFiles_.size()))));
    if (fulfillAbsPathAndSortAll()) {
      buildNodes();
    } else {
      // A listing whose paths cannot be completed cannot become a tree: the
      // sheet says why and keeps what it showed.
      progressTextField_->setText(QString::fromStdString(
          stringWithFormat(kLoadFailedAsTheReason, PathTransHelper::sharedHelper().errorMsg())));
    }
  }
  // Passes on the code of the request alone: it is kQVSuccess even when completing the paths
  // failed and no tree was built.
  if (onListingDone_) onListingDone_(code);
}

// Paths are completed first because the sorting reads them. Sorting by path puts a folder before
// what lies in it, "/a" before "/a/b", and buildDirNodes needs that order to find each parent in
// its map. On failure nothing is sorted.
bool VXChooserWindowController::fulfillAbsPathAndSortAll() {
  if (!PathTransHelper::sharedHelper().completePath("/", allFolders_, &allFiles_)) return false;
  std::stable_sort(allFolders_.begin(), allFolders_.end(),
                   [](const QVDirInfo& a, const QVDirInfo& b) { return lessByPath(a, b); });
  std::stable_sort(allFiles_.begin(), allFiles_.end(),
                   [](const QVFileInfo& a, const QVFileInfo& b) { return lessByPath(a, b); });
  std::stable_sort(chosenFolders_->begin(), chosenFolders_->end(),
                   [](const QVDirInfo& a, const QVDirInfo& b) { return a.dirID < b.dirID; });
  std::stable_sort(chosenFiles_->begin(), chosenFiles_->end(),
                   [](const QVFileInfo& a, const QVFileInfo& b) { return a.fileID < b.fileID; });
  return true;
}

// The old nodes are freed inside buildDirNodes, when rootNode_ is assigned, so that step has to
// stay between beginReplace and endReplace. Folders come before files because files look up their
// parent in the map the folders fill.
void VXChooserWindowController::buildNodes() {
  model_->beginReplace();
  buildDirNodes();
  if (displayMode_ == kDisplayAllMode) buildFileNodes();
  model_->endReplace(rootNode_.get());
}

void VXChooserWindowController::buildDirNodes() {
  // The map is rebuilt with the tree: it must never point into a tree that
  // has been replaced.
  dirIDAndNodeMap_.clear();
  rootNode_ = std::make_unique<DirNode>(QVDirInfo(), nullptr, 0);
  // The root stands for ID 0, so a folder whose dirPID is 0 lands on the top level.
  dirIDAndNodeMap_[0] = rootNode_.get();
  for (const QVDirInfo& f : allFolders_) {
    auto it = dirIDAndNodeMap_.find(f.dirPID);
    if (it == dirIDAndNodeMap_.end()) continue;  // cannot happen after completion and sorting
    DirNode* parent = it->second;
    const int ps = parent->getChosenState();
    // State 0 is not chosen, 1 is chosen itself, 2 is covered by a folder above. If folder 5 is
    // chosen, it gets 1; its subfolder 8 gets 2 because the parent has 1, and folder 9 inside 8
    // gets 2 because the parent has 2. The state thus passes down any depth while looking only at
    // the direct parent.
    const int state = (ps == 1 || ps == 2) ? 2 : getDirChosenState(f);
    DirNode* node = parent->addSubDirNode(std::make_unique<DirNode>(f, parent, state));
    // The parent node owns the new node; the map only borrows the pointer.
    dirIDAndNodeMap_[f.dirID] = node;
  }
}

void VXChooserWindowController::buildFileNodes() {
  for (const QVFileInfo& f : allFiles_) {
    auto it = dirIDAndNodeMap_.find(f.filePID);
    // A file whose folder is not in the map gets no row, though the count label still includes it.
    if (it == dirIDAndNodeMap_.end()) continue;
    DirNode* parent = it->second;
    const int ps = parent->getChosenState();
    const int state = (ps == 1 || ps == 2) ? 2 : getFileChosenState(f);
    parent->addSubFileNode(std::make_unique<FileNode>(f, parent, state));
  }
}

// Matches by ID, by a scan of the chosen list for each folder that no chosen parent covers;
// rebuild time therefore grows with both the tree and the choice.
int VXChooserWindowController::getDirChosenState(const QVDirInfo& dir) const {
  return std::any_of(chosenFolders_->begin(), chosenFolders_->end(),
                     [&](const QVDirInfo& d) { return d.dirID == dir.dirID; })
             ? 1
             : 0;
}

int VXChooserWindowController::getFileChosenState(const QVFileInfo& file) const {
  return std::any_of(chosenFiles_->begin(), chosenFiles_->end(),
                     [&](const QVFileInfo& f) { return f.fileID == file.fileID; })
             ? 1
             : 0;
}

void VXChooserWindowController::setObjectValue(ChooserNode* node) {
  if (!window_) return;  // its window was taken down with a compose window
  if (!node) return;
  const int state = node->getChosenState();
  // A covered row follows the folder above it; only unticking that folder frees it.
  if (state == 2) return;
  // A row the allowed kind excludes is drawn disabled; it is not ticked.
  if (!node->isSelectable(allowChosenType_)) return;
  const int value = state == 0 ? 1 : 0;
  node->applyChosenState(value);
  updateChosenItem(node, value);
  // Must follow updateChosenItem, as isChanged reads the lists. Starting from an empty choice,
  // ticking one file makes the sizes 1 and 0 and enables OK; unticking it makes them 0 and 0 and
  // disables OK again.
  updateButton_->setEnabled(isChanged());
  updateVisibleItems(node);
  dirBrowser_->viewport()->update();
}

void VXChooserWindowController::updateVisibleItems(ChooserNode* node) {
  // The whole subtree is reported, since a folder's tick changes the rows below it too.
  model_->subtreeChanged(node);
}

void VXChooserWindowController::updateChosenItem(ChooserNode* node, int state) {
  // Lowercased here because removeSubFoldersAndFiles lowercases only the list's paths and expects
  // its argument in that form.
  const std::string path = records::lowercased(node->absPath());
  if (node->isFolder()) {
    // Runs for both states. The prefix match includes the folder's own path, so when the folder is
    // unticked this call alone takes it off the list.
    removeSubFoldersAndFiles(path);
    if (state == 1) {
      chosenFolders_->push_back(static_cast<DirNode*>(node)->dirInfo());
      std::stable_sort(chosenFolders_->begin(), chosenFolders_->end(),
                       [](const QVDirInfo& a, const QVDirInfo& b) { return lessByPath(a, b); });
    }
  } else if (state == 1) {
    chosenFiles_->push_back(static_cast<FileNode*>(node)->fileInfo());
    // Sorted after each addition because isChanged compares position by position: ticking "/b"
    // then "/a" must give the same list as "/a" then "/b".
    std::stable_sort(chosenFiles_->begin(), chosenFiles_->end(),
                     [](const QVFileInfo& a, const QVFileInfo& b) { return lessByPath(a, b); });
  } else {
    removeFile(path);
  }
}

void VXChooserWindowController::removeSubFoldersAndFiles(const std::string& lowerPath) {
  std::erase_if(*chosenFolders_, [&](const QVDirInfo& d) {
    return records::lowercased(d.dirAbsPath).starts_with(lowerPath);
  });
}

void VXChooserWindowController::removeFile(const std::string& lowerPath) {
  auto it = std::find_if(chosenFiles_->begin(), chosenFiles_->end(), [&](const QVFileInfo& f) {
    return samePathIgnoringCase(f.fileAbsPath, lowerPath);
  });
  // A path that is not in the list changes nothing.
  if (it != chosenFiles_->end()) chosenFiles_->erase(it);
}

// The sizes are compared first, so the loops can index both lists with the same i. With "/a", "/c"
// remembered and "/a", "/b" chosen, the sizes agree and position 1 gives true. Until
// reloadChosenData first runs, the remembered lists are empty, so any choice counts as a change.
bool VXChooserWindowController::isChanged() const {
  if (chosenFolders_->size() != originalChosenFolders_.size() ||
      chosenFiles_->size() != originalChosenFiles_.size()) {
    return true;
  }
  for (size_t i = 0; i < chosenFolders_->size(); ++i) {
    if (!samePathIgnoringCase((*chosenFolders_)[i].dirAbsPath,
                              originalChosenFolders_[i].dirAbsPath)) {
      return true;
    }
  }
  for (size_t i = 0; i < chosenFiles_->size(); ++i) {
    if (!samePathIgnoringCase((*chosenFiles_)[i].fileAbsPath,
                              originalChosenFiles_[i].fileAbsPath)) {
      return true;
    }
  }
  return false;
}

void VXChooserWindowController::reloadChosenData() {
  if (!window_) return;  // its window was taken down with a compose window
  // Copies the records, not the shared pointers; otherwise later ticks would change the remembered
  // choice as well and isChanged would never see a difference.
  originalChosenFolders_ = *chosenFolders_;
  originalChosenFiles_ = *chosenFiles_;
  updateButton_->setEnabled(false);
  // Built only from a listing that stood: before the first one there is no
  // tree to rebuild.
  if (rootNode_) buildNodes();
}

void VXChooserWindowController::updateClicked() {
  // Emits finished with 1, the one code on which the chooser runs its finish block.
  if (window_) window_->done(1);
}

void VXChooserWindowController::cancelClicked() {
  if (window_) window_->done(0);
}

void VXChooserWindowController::reloadClicked() {
  if (!window_) return;  // its window was taken down with a compose window
  // Allows one question at a time. The alert deletes itself on closing, which turns this QPointer
  // null and lets the next click through.
  if (reloadAlert_) return;
  auto* alert = new QMessageBox(QMessageBox::Warning, kAttentionString, kRefreshWarningString,
                                QMessageBox::NoButton, window_.data());
  QPushButton* confirm = alert->addButton(kConfirmString, QMessageBox::AcceptRole);
  alert->addButton(kCancelString, QMessageBox::RejectRole);
  alert->setDefaultButton(confirm);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  connect(alert, &QMessageBox::finished, this, [this, alert, confirm](int) {
    // Only the confirm button gives 1; closing the alert with Escape gives 0 and keeps the choice.
    reloadAlertSheetDidEnd(alert->clickedButton() == confirm ? 1 : 0);
  });
  reloadAlert_ = alert;
  alert->open();
}

void VXChooserWindowController::reloadAlertSheetDidEnd(int returnCode) {
  if (returnCode == 1) loadDataFromServer();
}

}  // namespace vx::mail
