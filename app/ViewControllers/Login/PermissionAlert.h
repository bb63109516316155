// The alert that refuses a sync folder the user cannot use (the permission
// text, one button "确定"), application-modal over `window`. `closed` runs
// once, when the user has closed it, unless `receiver` is gone by then. The
// alert deletes itself; the returned pointer is for callers that keep an
// eye on it. UI thread only.
#pragma once

#include <QMessageBox>
#include <functional>

class QObject;
class QWidget;

namespace vx {

QMessageBox* openPermissionAlert(QWidget* window, QObject* receiver, std::function<void()> closed);

}  // namespace vx
