#include "app/StatusItem/DesktopOpener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>
#include <QUrl>

#include "app/StatusItem/WebLinks.h"
#include "foundation/base/Log.h"

namespace vx {

namespace {

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Runs `fn` on the Qt main thread (at once when already there).
template <typename Fn>
void onGuiThread(Fn fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::AutoConnection);
}

}  // namespace

bool RecordingDesktopOpener::openURL(const std::string& url) {
  if (!WebLinks::isOpenableWebAddress(url)) return false;
  std::lock_guard lock(mutex_);
  calls_.push_back("url " + url);
  return true;
}

bool RecordingDesktopOpener::openPath(const std::string& path) {
  if (!isAbsolutePath(path)) return false;
  std::lock_guard lock(mutex_);
  calls_.push_back("open " + path);
  return true;
}

bool RecordingDesktopOpener::revealPath(const std::string& path) {
  if (!isAbsolutePath(path)) return false;
  std::lock_guard lock(mutex_);
  calls_.push_back("reveal " + path);
  return true;
}

std::vector<std::string> RecordingDesktopOpener::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingDesktopOpener::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool QtDesktopOpener::openURL(const std::string& url) {
  if (!WebLinks::isOpenableWebAddress(url)) {
    VXLogInfo("refused to open a non-web address");
    return false;
  }
  const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  onGuiThread([target] { QDesktopServices::openUrl(target); });
  return true;
}

bool QtDesktopOpener::openPath(const std::string& path) {
  if (!isAbsolutePath(path)) return false;
  const QUrl target = QUrl::fromLocalFile(QString::fromStdString(path));
  onGuiThread([target] { QDesktopServices::openUrl(target); });
  return true;
}

bool QtDesktopOpener::revealPath(const std::string& path) {
  if (!isAbsolutePath(path)) return false;
  const QString local = QString::fromStdString(path);
  onGuiThread([local] {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                       "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    // No file manager on the bus: show the folder that holds the item.
    QString folder = QFileInfo(local).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  });
  return true;
}

}  // namespace vx
