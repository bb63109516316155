// The file-manager side of the application on the session bus.
//
// File-manager actions (the installed desktop actions, a Nautilus script or
// a Dolphin service menu that runs the program) reach the running
// application through the object kObjectPath, interface kInterface:
//   askRootPath() -> s                the root folder ("" before setRootPath)
//   finderPlugin(s type, s path) -> i a command on an item of the root:
//                                     "openFolder", "share", "showHistory",
//                                     "deliver" or "lookOnWeb"
//   copyFilesOrFoldersToRootDir(as) -> i  copy items into the root (RootCopier)
//   broadcastPluginStarted()          an extension announces itself (kept
//                                     for the protocol; changes nothing)
// and the signals answerRootPath(s) (at every setRootPath), broadcastAppStarted()
// (start) and askUninstallFinderPlugin() (stop).
//
// Commands act only on paths inside the root folder; every path segment is
// percent-encoded into the web address, so no file name can change its
// query. A call from a connection of another user is refused (a shared
// bus). The web page is built and opened on the background queue (the
// sign-in code request blocks). Loading code into a running file manager is
// not possible here: start() logs the injection failure with kQVUnsupported.
//
// Threading: the object lives on the Qt main thread; D-Bus calls arrive
// there. Ownership: the opener, the queue and the copier must outlive it.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/RootCopier.h"
#include "app/StatusItem/WebLinks.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"

class QDBusConnection;

namespace vx {

class DBAccessor;

inline constexpr const char* kInjectSuccess = "Finder注入成功";
inline constexpr const char* kInjectError = "Finder注入失败：错误码:%ld";
inline constexpr const char* kInvalidFinderCommand = "Finder Helper:未知命令";

class FinderPlugin : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.FinderPlugin")

 public:
  static constexpr const char* kObjectPath = "/com/halvorn/VexaDrive/FinderPlugin";
  static constexpr const char* kInterface = "com.halvorn.VexaDrive.FinderPlugin";

  using AuthCodeFn = std::function<QVResult(std::string& code)>;
  // The identifier of the signed-in user's team space whose local folder is
  // `name`, nullopt when none.
  using GroupIdFn = std::function<std::optional<int64_t>(const std::string& name)>;
  // The root folder of the signed-in user (ending with "/"), "" when none.
  using SyncRootFn = std::function<std::string()>;

  struct Deps {
    WebLinks links;
    AuthCodeFn authCode;
    DesktopOpener& opener;
    DispatchQueue& background;
    SyncRootFn syncRoot;
    GroupIdFn groupIdFromName;
    RootCopier* copier = nullptr;  // copyFilesOrFoldersToRootDir refused when null
  };

  explicit FinderPlugin(Deps deps, QObject* parent = nullptr);

  // Team-space look-up through the store (first match in the store's order).
  static GroupIdFn groupLookupFrom(DBAccessor& db);

  // Registers this object on `bus` at kObjectPath; false when taken.
  bool exportOn(QDBusConnection& bus);

  void setRootPath(const std::string& path);
  std::string rootPath() const { return rootPath_; }
  void start();
  void stop();

  // The page address of a web command for `path` (blocking for the code);
  // nullopt when the path lies outside the root folder.
  std::optional<std::string> pageAddress(const std::string& pageType, const std::string& path);

  // Runs one command; kQVSuccess when it was started, kQVInvalidArgument for
  // an unknown command or a path outside the root.
  QVResult responsePluginCommand(const std::string& type, const std::string& path);

 public Q_SLOTS:
  Q_SCRIPTABLE QString askRootPath();
  Q_SCRIPTABLE int finderPlugin(const QString& type, const QString& path);
  Q_SCRIPTABLE int copyFilesOrFoldersToRootDir(const QStringList& paths);
  Q_SCRIPTABLE void broadcastPluginStarted();

 Q_SIGNALS:
  Q_SCRIPTABLE void answerRootPath(const QString& rootPath);
  Q_SCRIPTABLE void broadcastAppStarted();
  Q_SCRIPTABLE void askUninstallFinderPlugin();

 private:
  // False for a bus call from another user's connection.
  bool callerAllowed() const;
  bool isInsideRoot(const std::string& path) const;

  Deps deps_;
  std::string rootPath_;
};

}  // namespace vx
