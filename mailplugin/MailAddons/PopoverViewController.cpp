/*
 * Lists the chosen folders and files with a remove button on each row. The two vectors are shared
 * with whoever passed them in, so a removal here changes the caller's lists as well. Table rows
 * follow them in order, folders first and then files, and every row lookup relies on that. The
 * constructor leaves the table empty; initAll() fills it and has to run again after the lists
 * change elsewhere.
 */
#include "mailplugin/MailAddons/PopoverViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "mailplugin/MailAddons/VXItemTableCellView.h"

namespace vx::mail {

// Both list pointers must be non-null, as they are dereferenced without a check.
PopoverViewController::PopoverViewController(std::shared_ptr<std::vector<QVDirInfo>> folders,
                                             std::shared_ptr<std::vector<QVFileInfo>> files,
                                             QWidget* parent)
    : QWidget(parent), chosenFolders_(std::move(folders)), chosenFiles_(std::move(files)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  table_ = new QTableWidget(0, 1, this);
  table_->horizontalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(kItemRowHeight);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setShowGrid(false);
  table_->setFrameShape(QFrame::NoFrame);
  layout->addWidget(table_, 1);
  auto* buttons = new QHBoxLayout();
  removeAllBtn_ = new QPushButton("全部移除", this);
  continueChoosingBtn_ = new QPushButton("继续选择", this);
  buttons->addWidget(removeAllBtn_);
  buttons->addStretch(1);
  buttons->addWidget(continueChoosingBtn_);
  layout->addLayout(buttons);
  connect(removeAllBtn_, &QPushButton::clicked, this, [this] { removeAllBtnClicked(); });
  connect(continueChoosingBtn_, &QPushButton::clicked, this, [this] { modifyBtnClicked(); });
  resize(340, 300);
}

int PopoverViewController::numberOfRowsInTableView() const {
  return static_cast<int>(chosenFolders_->size() + chosenFiles_->size());
}

VXItemTableCellView* PopoverViewController::makeRowView(int row) {
  // Created without a parent: setCellWidget() in reloadData() hands it to the table, which then
  // owns it.
  auto* view = new VXItemTableCellView();
  const int folders = static_cast<int>(chosenFolders_->size());
  if (row < folders) {
    view->initWithFolder((*chosenFolders_)[static_cast<size_t>(row)]);
  } else {
    view->initWithFile((*chosenFiles_)[static_cast<size_t>(row - folders)]);
  }
  QToolButton* remove = view->removeButton();
  // Captures the button and not the row number, because rows below a removed one move up.
  connect(remove, &QToolButton::clicked, this, [this, remove] { removeBtnClicked(remove); });
  return view;
}

void PopoverViewController::reloadData() {
  // Dropping to zero rows first discards the old cell widgets, so none survives with outdated
  // content.
  table_->setRowCount(0);
  const int rows = numberOfRowsInTableView();
  table_->setRowCount(rows);
  for (int r = 0; r < rows; ++r) table_->setCellWidget(r, 0, makeRowView(r));
}

// Gives null for a row that has no cell widget.
VXItemTableCellView* PopoverViewController::viewForRow(int row) const {
  return qobject_cast<VXItemTableCellView*>(table_->cellWidget(row, 0));
}

void PopoverViewController::initAll() {
  table_->setStyleSheet("QTableWidget { background: transparent; }");
  // The lists may have changed in the sheet since the last showing.
  reloadData();
  removeAllBtn_->setEnabled(numberOfRowsInTableView() > 0);
}

void PopoverViewController::removeBtnClicked(QWidget* sender) {
  int row = -1;
  for (int r = 0; r < table_->rowCount(); ++r) {
    QWidget* cell = table_->cellWidget(r, 0);
    // The button sits inside the row's cell widget, so the row is the one whose widget is its
    // ancestor.
    if (cell && sender && cell->isAncestorOf(sender)) {
      row = r;
      break;
    }
  }
  if (row < 0) return;
  const int folders = static_cast<int>(chosenFolders_->size());
  if (row < folders) {
    chosenFolders_->erase(chosenFolders_->begin() + row);
  } else if (row - folders < static_cast<int>(chosenFiles_->size())) {
    // With 2 folders, row 3 is file 1, the second in its list.
    chosenFiles_->erase(chosenFiles_->begin() + (row - folders));
  }
  // Goes together with the erase above: table and lists must keep the same order and length for
  // the next click to hit the right record.
  table_->removeRow(row);
}

void PopoverViewController::removeAllBtnClicked() {
  chosenFolders_->clear();
  chosenFiles_->clear();
  reloadData();
}

void PopoverViewController::modifyBtnClicked() {
  // Without a callback set, the click does nothing; calling an empty std::function would throw.
  if (continueChoosingBlock_) continueChoosingBlock_();
}

}  // namespace vx::mail
