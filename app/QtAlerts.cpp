/*
 * Shows an alert as a modal message box, blocks until it is answered and reports 1 for the default
 * button, else 0.
 */
#include "app/QtAlerts.h"

#include <QMessageBox>
#include <QPushButton>

namespace vx {

int32_t QtAlerts::run(const AlertText& alert) {
  QMessageBox box;
  box.setWindowTitle("VexaDrive");
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  QPushButton* ok =
      box.addButton(QString::fromStdString(alert.defaultButton), QMessageBox::AcceptRole);
  if (!alert.alternateButton.empty()) {
    box.addButton(QString::fromStdString(alert.alternateButton), QMessageBox::RejectRole);
  }
  box.setDefaultButton(ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  // Closing the box counts as the alternate button (0); with a single button Qt takes that one,
  // giving 1.
  return box.clickedButton() == ok ? 1 : 0;
}

}  // namespace vx
