// One row of the popover's table: the icon, the name and, for a file, its
// size, plus a remove button whose click the popover handles.
//
// Geometry is fixed (the row's layout): a folder row shows its name
// kFolderNameOffset points lower than the layout places it, since it has no
// size line; the offset is taken from the layout each time, so reusing a
// view never moves the name further. Main thread only.
#pragma once

#include <QWidget>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

class QLabel;
class QToolButton;

namespace vx::mail {

inline constexpr int kItemRowHeight = 44;
inline constexpr int kFolderNameOffset = 5;

class VXItemTableCellView : public QWidget {
  Q_OBJECT
 public:
  explicit VXItemTableCellView(QWidget* parent = nullptr);

  void initWithFolder(const QVDirInfo& folder);
  void initWithFile(const QVFileInfo& file);
  void removeItem() {}

  bool isFolder() const { return isFolder_; }
  const QVDirInfo& folderItem() const { return folderItem_; }
  const QVFileInfo& fileItem() const { return fileItem_; }
  QLabel* itemNameTextField() const { return itemNameTextField_; }
  QLabel* itemSizeTextField() const { return itemSizeTextField_; }
  QLabel* itemTypeImageView() const { return itemTypeImageView_; }
  QToolButton* removeButton() const { return removeButton_; }
  // The name field's place in the row's layout.
  static QRect nameLayoutFrame(int rowWidth);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutFields();

  bool isFolder_ = false;
  QVDirInfo folderItem_;
  QVFileInfo fileItem_;
  QLabel* itemTypeImageView_;
  QLabel* itemNameTextField_;
  QLabel* itemSizeTextField_;
  QToolButton* removeButton_;
};

}  // namespace vx::mail
