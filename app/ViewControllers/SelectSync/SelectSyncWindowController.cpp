/*
 * Runs the selective-sync dialog from listing to result. The constructor lays out the widgets,
 * then either builds the tree from the caller's listing or requests one, in which case the tree
 * appears only when the completion arrives. Clicks edit the working list inside the tree, and the
 * model is then told to repaint. Only Update copies that working list into excludeDirs_, the list
 * that endSheet passes to the callback, so Cancel needs no undo step.
 */
#include "app/ViewControllers/SelectSync/SelectSyncWindowController.h"

#include <QColumnView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ViewControllers/SelectSync/ButtonCellWithCheckBox.h"
#include "app/ViewControllers/SelectSync/SelectSyncTreeModel.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVLogger.h"
#include "foundation/base/StringFormat.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"
#include "sync/engine/PathTransHelper.h"

namespace vx {

// tree_ is built from the member excludeDirs_, not from the parameter, which has been moved from
// by then; this relies on excludeDirs_ being declared before tree_. The two listings are shared
// pointers because the service request receives them too.
SelectSyncWindowController::SelectSyncWindowController(
    int64_t userID, std::vector<std::string> excludeDirs, bool isCached,
    std::vector<QVDirInfo> myFolders, FolderMap groupFolders, SheetEnded sheetEnded,
    SelectSyncServices services, QWidget* parent)
    : QDialog(parent),
      userID_(userID),
      excludeDirs_(std::move(excludeDirs)),
      isCached_(isCached),
      myFolders_(std::make_shared<std::vector<QVDirInfo>>(std::move(myFolders))),
      groupFolders_(std::make_shared<FolderMap>(std::move(groupFolders))),
      sheetEnded_(std::move(sheetEnded)),
      services_(services),
      tree_(std::make_unique<SelectSyncTree>(excludeDirs_)) {
  if (!services_.client) services_.client = &MovariAPIClient::sharedClient();
  if (!services_.store) services_.store = &DBAccessor::sharedAccessor();

  setWindowTitle(QStringLiteral("选择性同步"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(QStringLiteral("取消勾选不需要同步到本电脑的云端目录："), this);
  layout->addWidget(intro);

  dirBrowser_ = new QColumnView(this);
  model_ = new SelectSyncTreeModel(*tree_, this);
  cell_ = new ButtonCellWithCheckBox(this);
  dirBrowser_->setModel(model_);
  dirBrowser_->setItemDelegate(cell_);
  dirBrowser_->setResizeGripsVisible(true);
  dirBrowser_->setColumnWidths({160, 160, 160, 160});
  dirBrowser_->setPreviewWidget(new QWidget(dirBrowser_));
  dirBrowser_->setMinimumSize(520, 300);
  layout->addWidget(dirBrowser_, 1);
  connect(cell_, &ButtonCellWithCheckBox::checkBoxClicked, this, [this](const QModelIndex& index) {
    DirNode* node = model_->nodeAt(index);
    // nodeAt returns the root for an invalid index, so the null check alone would let such a click
    // toggle the whole tree.
    if (!node || !index.isValid()) return;
    // The box takes the click away from the view: the row is made the
    // highlighted one here, so the highlight shows the folder just changed.
    dirBrowser_->setCurrentIndex(index);
    checkBoxClicked(*node);
  });

  feedBackTextField_ = new QLabel(this);
  feedBackTextField_->setWordWrap(true);
  feedBackTextField_->setStyleSheet(QStringLiteral("color: #c0392b;"));
  layout->addWidget(feedBackTextField_);

  auto* buttons = new QHBoxLayout();
  selectAllButton_ = new QPushButton(QStringLiteral("全选"), this);
  deselectAllButton_ = new QPushButton(QStringLiteral("全不选"), this);
  cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
  updateButton_ = new QPushButton(QStringLiteral("更新"), this);
  // The working list starts as a copy of the caller's, so there is nothing to hand back yet.
  updateButton_->setEnabled(false);
  updateButton_->setDefault(true);
  buttons->addWidget(selectAllButton_);
  buttons->addWidget(deselectAllButton_);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(updateButton_);
  layout->addLayout(buttons);
  connect(selectAllButton_, &QPushButton::clicked, this, [this] { selectAllClicked(); });
  connect(deselectAllButton_, &QPushButton::clicked, this, [this] { deselectAllClicked(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelClicked(); });
  connect(updateButton_, &QPushButton::clicked, this, [this] { updateClicked(); });

  // The cached branch skips path completion, so the caller's listings must already have completed,
  // sorted paths, as those from an earlier sheet with isCached() do.
  if (isCached_) {
    buildTree();
  } else {
    startListing();
  }
}

// A completion that arrives later finds the token gone or false and returns before it touches this
// object.
SelectSyncWindowController::~SelectSyncWindowController() { *alive_ = false; }

void SelectSyncWindowController::beginSheet(QWidget* window) {
  if (window) {
    // setParent hides the widget, so it has to come before open(), which shows the dialog and
    // returns at once; the result arrives later through endSheet.
    setParent(window, Qt::Sheet | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    placeOver(*window);
  }
  open();
}

void SelectSyncWindowController::placeOver(QWidget& window) {
  // Centred over the window it belongs to, but never past the edges of that
  // window's screen: the sheet is larger than the wizard, and centred on a
  // wizard near the top its title bar would be out of reach. The window
  // manager's frame is taken to be the one it gave the parent.
  adjustSize();
  QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QRect inner = window.geometry();
  const QRect outer = window.frameGeometry();
  // The four frame widths come from the difference between the outer and inner rectangles: an
  // inner top of 50 and an outer top of 20 give a 30 pixel title bar.
  const int top = inner.top() - outer.top();
  const int left = inner.left() - outer.left();
  const int right = outer.right() - inner.right();
  const int bottom = outer.bottom() - inner.bottom();
  QPoint pos(inner.center().x() - width() / 2, inner.center().y() - height() / 2);
  // QRect::right() is the last pixel inside, hence the + 1: with a right edge of 1919, a frame of
  // 1 and a width of 600 the limit is 1319, so the sheet ends at 1918 and its frame at 1919. The
  // left and top limits are applied last, so they win when the sheet is larger than the screen.
  pos.setX(std::min(pos.x(), available.right() - right - width() + 1));
  pos.setY(std::min(pos.y(), available.bottom() - bottom - height() + 1));
  pos.setX(std::max(pos.x(), available.left() + left));
  pos.setY(std::max(pos.y(), available.top() + top));
  move(pos);
}

void SelectSyncWindowController::startListing() {
  // Set before the request goes out, because listingFinished clears it.
  listing_ = true;
  // The callback holds a raw this, so it also takes a weak token and checks it before using any
  // member.
  std::weak_ptr<bool> alive = alive_;
  services_.client->getServerAllDirs(userID_, myFolders_, groupFolders_,
                                     [this, alive](QVResult code) {
                                       auto token = alive.lock();
                                       if (!token || !*token) return;
                                       listingFinished(code);
                                     });
}

// Takes the service's listing, or the store's after a failure, through the same path completion.
// If a parent chain is broken the tree stays unbuilt and the browser empty, but Update and Cancel
// still work and return the list unchanged.
void SelectSyncWindowController::listingFinished(int32_t code) {
  listing_ = false;
  if (code != kQVSuccess) {
    // Without an answer from the service the folders indexed locally are the
    // best guess; they are not a service listing, so they are not cached.
    (void)services_.store->getUserAllFolders(*myFolders_, *groupFolders_);
  }
  PathTransHelper helper;
  if (!SelectSyncTree::fulfillAbsPathAndSort(helper, *myFolders_, *groupFolders_)) {
    feedBackTextField_->setText(QString::fromUtf8(kInvalidSpacePaths));
    VXLogAssert(kUnableToCompletePath, helper.errorMsg());
    QVLogger::sharedLogger().setTooltip(kTooltipWarning, kUnableToCompletePath, helper.errorMsg());
    return;
  }
  // Set only after the paths are complete, since a later sheet given these listings as a cache
  // does not complete them again.
  if (code == kQVSuccess) isCached_ = true;
  buildTree();
}

void SelectSyncWindowController::buildTree() {
  // The model's indexes point at tree nodes, so every rebuild must be followed by a reload.
  tree_->buildDirNodes(*myFolders_, *groupFolders_);
  model_->reload();
}

void SelectSyncWindowController::checkBoxClicked(DirNode& node) {
  // A single click can also disable Update, when it brings the working list back to the caller's.
  // It must run before the twins are read, as they belong to the last click.
  updateButton_->setEnabled(tree_->clickCheckBox(node));
  const auto& twins = tree_->caseTwinsOfLastClick();
  if (!twins.empty()) {
    feedBackTextField_->setText(
        QString::fromStdString(stringWithFormat(kCaseTwinNotice, node.dirAbsPath, twins.front())));
  }
  updateVisibleItems();
}

void SelectSyncWindowController::selectAllClicked() {
  // False leaves the button alone instead of disabling it; the same holds for deselectAllClicked.
  if (tree_->selectAll()) updateButton_->setEnabled(true);
  updateVisibleItems();
}

void SelectSyncWindowController::deselectAllClicked() {
  if (tree_->deselectAll()) updateButton_->setEnabled(true);
  updateVisibleItems();
}

void SelectSyncWindowController::updateVisibleItems() {
  // One click may change ancestors, descendants and case twins, so the whole tree is refreshed and
  // not just the clicked row.
  model_->refreshStates();
  dirBrowser_->viewport()->update();
}

void SelectSyncWindowController::updateClicked() {
  // The copy must precede endSheet, which hands out excludeDirs_. With {} given and "/Work/"
  // unticked, the callback gets {"/Work/"}, and ticking it again in a later showing counts as a
  // change.
  excludeDirs_ = tree_->tempExcludeDirs();
  // From now on the list handed back is the one later changes compare with.
  tree_->setExcludeDirs(excludeDirs_);
  updateButton_->setEnabled(false);
  endSheet(1);
}

void SelectSyncWindowController::cancelClicked() { endSheet(0); }

// Escape and the window's close button reach QDialog through reject(), whose base version would
// end the dialog without running the callback.
void SelectSyncWindowController::reject() { cancelClicked(); }

void SelectSyncWindowController::endSheet(int returnCode) {
  VXLogInfo("close");
  // The dialog is closed before the callback runs. The codes 1 and 0 equal QDialog::Accepted and
  // QDialog::Rejected, so Qt's own accepted and rejected signals match them.
  QDialog::done(returnCode);
  if (sheetEnded_) sheetEnded_(returnCode, excludeDirs_);
}

}  // namespace vx
