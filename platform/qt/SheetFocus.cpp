#include "platform/qt/SheetFocus.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace vx::platform {

void returnKeyboardWhenSheetEnds(QDialog* sheet) {
  QObject::connect(sheet, &QDialog::finished, sheet, [sheet](int) {
    QWidget* parent = sheet->parentWidget();
    if (parent == nullptr) return;
    QWidget* window = parent->window();
    // finished() comes after the sheet is hidden: the window is the one
    // left to take the keyboard.
    if (window->isVisible()) window->activateWindow();
  });
}

}  // namespace vx::platform
