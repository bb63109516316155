#include "app/StatusItem/DesktopOpener.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>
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
    : keep_(keep) {
  if (!handOffFolder.empty()) {
    const std::filesystem::path folder(handOffFolder);
    folder_.start = folder.parent_path().string();
    folder_.own = folder.filename().string();
    std::error_code ec;
    std::filesystem::create_directories(folder_.start, ec);
    return;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    // The runtime folder is the user's alone by definition; one that is not
    // is not trusted with a page.
    folder_.start = runtime;
    folder_.startPrivate = true;
    folder_.own = "vexadrive";
    return;
  }
  folder_.start = getUserHomeDir() + "/.movari";
  folder_.own = "run";
  std::error_code ec;
  std::filesystem::create_directories(folder_.start, ec);
}

QtDesktopOpener::~QtDesktopOpener() {
  std::lock_guard lock(*pagesMutex_);
  for (const auto& page : *pages_) ::unlink(page.c_str());
  pages_->clear();
}

bool QtDesktopOpener::carriesSignInCode(const std::string& url) {
  return WebLinks::hasQueryItem(url, "code");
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

std::optional<PrivatePageFolder> QtDesktopOpener::pageFolderFor(const BrowserSandbox& browser,
                                                                std::string& why) const {
  if (browser.kind == BrowserSandbox::Kind::kNone) return folder_;
  if (browser.name.empty()) {
    why = "the default browser runs in a sandbox that its desktop entry does not name";
    return std::nullopt;
  }
  // The sandbox's own folders in the home folder, which the browser reads
  // inside its sandbox at the same path; they exist once it has run.
  PrivatePageFolder folder;
  folder.start = getUserHomeDir();
  folder.own = "vexadrive";
  if (browser.kind == BrowserSandbox::Kind::kSnap) {
    folder.between = {"snap", browser.name, "common"};
  } else {
    folder.between = {".var", "app", browser.name, "cache"};
  }
  return folder;
}

void QtDesktopOpener::handOff(const std::optional<PrivatePageFolder>& folder, std::string why,
                              std::chrono::milliseconds keep,
                              std::shared_ptr<std::mutex> pagesMutex,
                              std::weak_ptr<std::vector<std::string>> pages,
                              const std::string& url) {
  std::optional<std::string> name;
  if (folder) name = writePrivatePage(*folder, forwardPage(url), ".html", why);
  if (!name) {
    // Anywhere else the code would be readable by others: the page opens
    // without it and the user signs in on the web.
    VXLogError("opening the page without signing in: %@", why);
    openDirectly(WebLinks::withoutQueryItem(url, "code"));
    return;
  }
  {
    std::lock_guard lock(*pagesMutex);
    if (auto list = pages.lock()) list->push_back(*name);
  }
  const QString fileUrl = QUrl::fromLocalFile(QString::fromStdString(*name)).toString();
  if (!QProcess::startDetached("xdg-open", {fileUrl})) {
    VXLogError("xdg-open could not be started");
  }
  // Removed once the browser has had time to read it; the shared list lets
  // the removal find nothing left when the opener is already gone.
  std::shared_ptr<std::mutex> mutex = std::move(pagesMutex);
  QTimer::singleShot(keep, QCoreApplication::instance(), [pages, mutex, page = *name] {
    std::lock_guard lock(*mutex);
    auto list = pages.lock();
    if (!list) return;
    std::erase(*list, page);
    ::unlink(page.c_str());
  });
}

bool QtDesktopOpener::openURL(const std::string& url) {
  if (!WebLinks::isOpenableWebAddress(url)) {
    VXLogInfo("refused to open a non-web address");
    return false;
  }
  if (!carriesSignInCode(url)) {
    const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
    onGuiThread([target] { QDesktopServices::openUrl(target); });
    return true;
  }
  std::string why;
  std::optional<PrivatePageFolder> folder = pageFolderFor(BrowserSandbox::ofDefaultBrowser(), why);
  // The opener may be gone when the main thread gets to it: the hand-off
  // holds only copies and the shared list.
  onGuiThread([folder = std::move(folder), why = std::move(why), keep = keep_, mutex = pagesMutex_,
               pages = std::weak_ptr<std::vector<std::string>>(pages_),
               url] { handOff(folder, why, keep, mutex, pages, url); });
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
