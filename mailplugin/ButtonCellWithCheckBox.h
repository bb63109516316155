// The chooser browser's row: a check box in front of the name, and only the
// check box takes clicks.
//
// Draws the model's check state (Qt::CheckStateRole) with the box enabled
// as the model's kSelectableRole says, and the name truncated at the tail.
// A left click whose point lies in the leftmost kCheckBoxHitWidth points of
// the row emits toggled(); any other click is left to the view, which then
// treats it as an ordinary row click (a folder opens its column).
// Main thread only.
#pragma once

#include <QModelIndex>
#include <QStyledItemDelegate>

namespace vx::mail {

inline constexpr int kCheckBoxHitWidth = 17;
// Model role: whether the row's check box may be clicked (bool).
inline constexpr int kSelectableRole = Qt::UserRole + 1;

class ButtonCellWithCheckBox : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ButtonCellWithCheckBox(QObject* parent = nullptr);

  // True when `point` (in the view's coordinates) falls in the check box's
  // strip of a row drawn in `cellFrame`.
  static bool hitTestForEvent(const QPoint& point, const QRect& cellFrame);

 signals:
  void toggled(const QModelIndex& index);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace vx::mail
