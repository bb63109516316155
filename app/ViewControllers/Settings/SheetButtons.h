// The cancel/update button row the settings sheets share: a button box with
// "取消" (object name "cancelButton") and the default button "更新" (object
// name "updateButton"), appended to the sheet's layout. The buttons belong to
// the box, which belongs to `sheet`; the caller connects their clicks. GUI
// thread only.
#pragma once

class QBoxLayout;
class QPushButton;
class QWidget;

namespace vx {

struct SheetButtons {
  QPushButton* cancel = nullptr;
  QPushButton* update = nullptr;
};

SheetButtons addSheetButtons(QWidget* sheet, QBoxLayout* layout);

}  // namespace vx
