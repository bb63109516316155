#include "app/StatusItem/DesktopOpener.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/StatusItem/WebLinks.h"
#include "foundation/base/FileUtils.h"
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

QtDesktopOpener::QtDesktopOpener(std::string handOffFolder, std::chrono::milliseconds keep)
    : folder_(std::move(handOffFolder)), keep_(keep) {
  if (folder_.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    folder_ = runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/vexadrive"
                                                    : getUserHomeDir() + "/.movari/run";
  }
}

QtDesktopOpener::~QtDesktopOpener() {
  std::lock_guard lock(*pagesMutex_);
  for (const auto& page : *pages_) ::unlink(page.c_str());
  pages_->clear();
}

bool QtDesktopOpener::carriesSignInCode(const std::string& url) {
  const QUrlQuery query(QUrl(QString::fromStdString(url)));
  return query.hasQueryItem("code");
}

std::string QtDesktopOpener::forwardPage(const std::string& url) {
  const std::string escaped = QString::fromStdString(url).toHtmlEscaped().toStdString();
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         escaped + "\"><title>VexaDrive</title></head><body><a href=\"" + escaped +
         "\">VexaDrive</a></body></html>\n";
}

void QtDesktopOpener::openDirectly(const std::string& url) {
  if (!QProcess::startDetached("xdg-open", {QString::fromStdString(url)})) {
    VXLogError("xdg-open could not be started");
  }
}

bool QtDesktopOpener::isPrivateFolder(const std::string& folder) {
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool QtDesktopOpener::defaultBrowserIsSandboxed() {
  QProcess query;
  query.start("xdg-mime", {"query", "default", "x-scheme-handler/https"});
  if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit) {
    query.kill();
    query.waitForFinished(1000);
    return false;
  }
  const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
  if (id.isEmpty() || id.contains('/')) return false;
  const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
  if (file.isEmpty()) return false;
  // Where snapd and flatpak put the desktop files of what they install.
  if (file.contains("/snapd/desktop/") || file.contains("/flatpak/exports/")) return true;
  QFile entry(file);
  if (!entry.open(QIODevice::ReadOnly)) return false;
  bool inEntry = false;
  while (!entry.atEnd()) {
    const QString line = QString::fromUtf8(entry.readLine()).trimmed();
    if (line.startsWith('[')) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.startsWith("Exec=")) continue;
    // The program run: the first word after "env" and its VAR=value words.
    const QStringList words = line.mid(5).split(' ', Qt::SkipEmptyParts);
    qsizetype i = 0;
    if (i < words.size() && (words[i] == "env" || words[i].endsWith("/env"))) {
      ++i;
      while (i < words.size() && words[i].contains('=') && !words[i].startsWith('/')) ++i;
    }
    if (i >= words.size()) return false;
    const QString program = words[i];
    const QString base = program.section('/', -1);
    return base == "snap" || base == "flatpak" || program.startsWith("/snap/");
  }
  return false;
}

void QtDesktopOpener::handOff(const std::string& folder, std::chrono::milliseconds keep,
                              std::shared_ptr<std::mutex> pagesMutex,
                              std::weak_ptr<std::vector<std::string>> pages,
                              const std::string& url) {
  const std::string& folder_ = folder;
  if (!isPrivateFolder(folder_)) {
    // Another user could read the page there, or put one of theirs in its
    // place: the address goes to the opener itself.
    VXLogError("the page hand-off folder %@ is not private to this user; opening directly",
               folder_);
    openDirectly(url);
    return;
  }
  std::string name = folder_ + "/open-XXXXXX.html";
  // mkstemps creates the file 0600 under a name nobody can guess.
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) {
    VXLogError("could not write the page hand-off in %@ (errno %d)", folder_, errno);
    return;
  }
  const std::string page = forwardPage(url);
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(fd);
  if (!written) {
    ::unlink(name.c_str());
    VXLogError("could not write the page hand-off in %@", folder_);
    return;
  }
  {
    std::lock_guard lock(*pagesMutex);
    if (auto list = pages.lock()) list->push_back(name);
  }
  const QString fileUrl = QUrl::fromLocalFile(QString::fromStdString(name)).toString();
  if (!QProcess::startDetached("xdg-open", {fileUrl})) {
    VXLogError("xdg-open could not be started");
  }
  // Removed once the browser has had time to read it; the shared list lets
  // the removal find nothing left when the opener is already gone.
  std::shared_ptr<std::mutex> mutex = std::move(pagesMutex);
  QTimer::singleShot(keep, QCoreApplication::instance(), [pages, mutex, name] {
    std::lock_guard lock(*mutex);
    auto list = pages.lock();
    if (!list) return;
    std::erase(*list, name);
    ::unlink(name.c_str());
  });
}

bool QtDesktopOpener::openURL(const std::string& url) {
  if (!WebLinks::isOpenableWebAddress(url)) {
    VXLogInfo("refused to open a non-web address");
    return false;
  }
  if (carriesSignInCode(url) && defaultBrowserIsSandboxed()) {
    // A sandboxed browser cannot read the runtime folder.
    onGuiThread([url] { openDirectly(url); });
    return true;
  }
  if (carriesSignInCode(url)) {
    // The opener may be gone when the main thread gets to it: the hand-off
    // holds only copies and the shared list.
    onGuiThread([folder = folder_, keep = keep_, mutex = pagesMutex_,
                 pages = std::weak_ptr<std::vector<std::string>>(pages_),
                 url] { handOff(folder, keep, mutex, pages, url); });
    return true;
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
