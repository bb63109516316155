/*
 * Builds the row of two buttons that ends a settings sheet and hands both back for the caller to
 * connect.
 */
#include "app/ViewControllers/Settings/SheetButtons.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QPushButton>

namespace vx {

SheetButtons addSheetButtons(QWidget* sheet, QBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(sheet);
  SheetButtons out;
  // The roles, not the order of these calls, decide where the box places each button.
  out.cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  out.cancel->setObjectName("cancelButton");
  out.update = buttons->addButton(QStringLiteral("更新"), QDialogButtonBox::AcceptRole);
  out.update->setObjectName("updateButton");
  out.update->setDefault(true);
  layout->addWidget(buttons);
  return out;
}

}  // namespace vx
