// The row of the selective-sync browser: a three-state check box, a folder
// icon and the folder's name.
//
// Only a click inside the check box is the delegate's: it reports
// checkBoxClicked() for the row and swallows the event. A click anywhere else
// on the row is left to the view, which selects the folder and opens its
// subfolders in the next column.
//
// The state shown comes from the model's SyncStateRole (1 on, -1 mixed,
// 0 off) each time a row is painted. UI thread only.
#pragma once

#include <QIcon>
#include <QModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

namespace vx {

class ButtonCellWithCheckBox : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The model role carrying a node's check-box state.
  static constexpr int SyncStateRole = Qt::UserRole + 1;

  explicit ButtonCellWithCheckBox(QObject* parent = nullptr);

  // 1 on, -1 mixed, 0 off; any other value leaves the state as it was.
  void setCheckBoxState(int state);
  Qt::CheckState checkBoxState() const { return checkState_; }

  // Geometry inside a row's frame.
  static QRect checkboxFrameForInteriorFrame(const QRect& frame);
  static QRect imageFrameForInteriorFrame(const QRect& frame);
  static QRect titleFrameForInteriorFrame(const QRect& frame);
  // True when `pos` (view coordinates) falls inside the row's check box.
  static bool hitTest(const QPoint& pos, const QRect& rowFrame);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 signals:
  void checkBoxClicked(const QModelIndex& index);

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  // Painting reads the row's state into the shared cell state first.
  mutable Qt::CheckState checkState_ = Qt::Checked;
  QIcon folderIcon_;
};

}  // namespace vx
