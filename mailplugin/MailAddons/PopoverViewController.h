// The popover's content: the chosen folders (first) and files (after them)
// in a table, a remove button in each row, remove-all, and a button that
// goes back to the chooser.
//
// The lists are the chooser's own (shared, not copied): removing a row
// removes the item from the choice. initAll() is run before each showing
// and makes the rows match the lists. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

class QPushButton;
class QTableWidget;

namespace vx::mail {

class VXItemTableCellView;

class PopoverViewController : public QWidget {
  Q_OBJECT
 public:
  PopoverViewController(std::shared_ptr<std::vector<QVDirInfo>> folders,
                        std::shared_ptr<std::vector<QVFileInfo>> files, QWidget* parent = nullptr);

  void setContinueChoosingBlock(std::function<void()> block) {
    continueChoosingBlock_ = std::move(block);
  }

  void initAll();
  int numberOfRowsInTableView() const;
  // The row view of row R (folder R, or file R - number of folders).
  VXItemTableCellView* viewForRow(int row) const;

  void removeBtnClicked(QWidget* sender);
  void removeAllBtnClicked();
  void modifyBtnClicked();

  QTableWidget* chosenItemsTableView() const { return table_; }
  QPushButton* removeAllBtn() const { return removeAllBtn_; }
  QPushButton* continueChoosingBtn() const { return continueChoosingBtn_; }

 private:
  void reloadData();
  VXItemTableCellView* makeRowView(int row);

  std::shared_ptr<std::vector<QVDirInfo>> chosenFolders_;
  std::shared_ptr<std::vector<QVFileInfo>> chosenFiles_;
  std::function<void()> continueChoosingBlock_;
  QTableWidget* table_;
  QPushButton* continueChoosingBtn_;
  QPushButton* removeAllBtn_;
};

}  // namespace vx::mail
