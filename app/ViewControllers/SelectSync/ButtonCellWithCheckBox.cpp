/*
 * Draws a folder row by hand and turns a click on its check box into a signal. paint() lets the
 * style draw the background, then puts the box, icon and title at fixed offsets in a frame centred
 * in the row. editorEvent() computes the same frame, so the clickable square is the drawn one;
 * change both together. The check state is one member shared by all rows and refilled at each
 * paint, so it says nothing lasting about a particular row.
 */
#include "app/ViewControllers/SelectSync/ButtonCellWithCheckBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "app/ViewControllers/SelectSync/FolderIcon.h"

namespace vx {

namespace {
// The geometry helpers below repeat this 18 as a literal, so a new row height has to be changed
// there too.
constexpr int kRowHeight = 18;
}

ButtonCellWithCheckBox::ButtonCellWithCheckBox(QObject* parent)
    : QStyledItemDelegate(parent), folderIcon_(folderIcon()) {}

void ButtonCellWithCheckBox::setCheckBoxState(int state) {
  switch (state) {
    case 1:
      checkState_ = Qt::Checked;
      break;
    case -1:
      checkState_ = Qt::PartiallyChecked;
      break;
    case 0:
      checkState_ = Qt::Unchecked;
      break;
    default:
      break;
  }
}

// For a frame at x 0 the box covers 2 to 15, the icon 20 to 37, and the title starts at 40.
QRect ButtonCellWithCheckBox::checkboxFrameForInteriorFrame(const QRect& f) {
  return QRect(f.x() + 2, f.y() + 2, 14, 14);
}

QRect ButtonCellWithCheckBox::imageFrameForInteriorFrame(const QRect& f) {
  return QRect(f.x() + 20, f.y(), 18, 18);
}

QRect ButtonCellWithCheckBox::titleFrameForInteriorFrame(const QRect& f) {
  return QRect(f.x() + 40, f.y(), f.width() - 40, 18);
}

bool ButtonCellWithCheckBox::hitTest(const QPoint& pos, const QRect& rowFrame) {
  return checkboxFrameForInteriorFrame(rowFrame).contains(pos);
}

void ButtonCellWithCheckBox::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();

  // Row background and selection only; the parts are drawn below.
  QStyleOptionViewItem background = opt;
  // initStyleOption() has filled these in from the model; left in place, the style would draw them
  // as well as the parts below.
  background.text.clear();
  background.icon = QIcon();
  background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  // A model without a value for this role yields 0 here, so the box shows unchecked.
  const_cast<ButtonCellWithCheckBox*>(this)->setCheckBoxState(index.data(SyncStateRole).toInt());
  QRect frame = option.rect;
  frame.setHeight(std::min(frame.height(), kRowHeight + 2));
  // A row 30 high gets a frame 20 high, moved 5 down.
  frame.moveTop(option.rect.y() + (option.rect.height() - frame.height()) / 2);

  QStyleOptionButton box;
  box.rect = checkboxFrameForInteriorFrame(frame);
  box.state = QStyle::State_Enabled;
  box.state |= checkState_ == Qt::Checked     ? QStyle::State_On
               : checkState_ == Qt::Unchecked ? QStyle::State_Off
                                              : QStyle::State_NoChange;
  style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);

  folderIcon_.paint(painter, imageFrameForInteriorFrame(frame));

  QRect title = titleFrameForInteriorFrame(frame);
  bool hasChildren = index.model() && index.model()->hasChildren(index);
  // Makes room for the arrow: in a row 200 wide starting at 0, the title now ends at 185 and the
  // arrow starts at 186.
  if (hasChildren) title.setWidth(title.width() - 14);
  const QString text = opt.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, title.width());
  painter->save();
  painter->setPen(opt.palette.color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                         : QPalette::Text));
  painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, text);
  if (hasChildren) {
    QStyleOption arrow;
    arrow.rect = QRect(option.rect.right() - 13, frame.y() + 3, 10, 12);
    arrow.palette = opt.palette;
    arrow.state = QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, painter, widget);
  }
  painter->restore();
}

QSize ButtonCellWithCheckBox::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The extra 40 is the title's offset, which the base class knows nothing about.
  return QSize(s.width() + 40, std::max(s.height(), kRowHeight + 4));
}

bool ButtonCellWithCheckBox::editorEvent(QEvent* event, QAbstractItemModel*,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  QRect frame = option.rect;
  frame.setHeight(std::min(frame.height(), kRowHeight + 2));
  frame.moveTop(option.rect.y() + (option.rect.height() - frame.height()) / 2);
  if (mouse->button() != Qt::LeftButton || !hitTest(mouse->position().toPoint(), frame)) {
    return false;  // the view selects the row
  }
  // Press and double click are consumed silently so that the view doesn't act on them; the release
  // alone reports.
  if (type == QEvent::MouseButtonRelease) emit checkBoxClicked(index);
  return true;
}

}  // namespace vx
