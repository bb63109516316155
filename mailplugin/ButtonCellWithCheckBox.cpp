/*
 * Splits each row into a check box strip and the rest when handling the mouse. initStyleOption()
 * prepares how the row is drawn, while editorEvent() uses hitTestForEvent() to claim left clicks
 * in the strip and hands other events to the base delegate.
 */
#include "mailplugin/ButtonCellWithCheckBox.h"

#include <QMouseEvent>

namespace vx::mail {

ButtonCellWithCheckBox::ButtonCellWithCheckBox(QObject* parent) : QStyledItemDelegate(parent) {}

bool ButtonCellWithCheckBox::hitTestForEvent(const QPoint& point, const QRect& cellFrame) {
  // QRect's right edge is x + width - 1: for a cell at x = 100, points 100 to 116 hit and 117
  // misses.
  const QRect strip(cellFrame.x(), cellFrame.y(), kCheckBoxHitWidth, cellFrame.height());
  return strip.contains(point);
}

void ButtonCellWithCheckBox::initStyleOption(QStyleOptionViewItem* option,
                                             const QModelIndex& index) const {
  // The base call fills the option from the index, so the adjustments must come after it.
  QStyledItemDelegate::initStyleOption(option, index);
  option->textElideMode = Qt::ElideRight;
  if (!index.data(kSelectableRole).toBool()) option->state &= ~QStyle::State_Enabled;
}

bool ButtonCellWithCheckBox::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
      type == QEvent::MouseButtonDblClick) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton ||
        !hitTestForEvent(mouse->position().toPoint(), option.rect)) {
      return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    // The strip is the check box's: the click never reaches row selection.
    if (type == QEvent::MouseButtonRelease) emit toggled(index);
    return true;
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace vx::mail
