/*
 * Builds the warning box and opens it without blocking, so the caller carries on at once and
 * learns of the closing through `closed`.
 */
#include "app/ViewControllers/Login/PermissionAlert.h"

#include <QPushButton>

#include "app/ViewControllers/Login/LoginTexts.h"

namespace vx {

QMessageBox* openPermissionAlert(QWidget* window, QObject* receiver, std::function<void()> closed) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kPermissionAlertTitle),
                      QString::fromUtf8(kPermissionAlertText), QMessageBox::NoButton, window);
  QPushButton* ok = box->addButton(QString::fromUtf8(kOkButtonTitle), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setWindowModality(Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With `receiver` as context, Qt drops this connection when that object is destroyed.
  QObject::connect(box, &QMessageBox::finished, receiver, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
  box->open();
  return box;
}

}  // namespace vx
