// The file-manager side of the application on the session bus.
//
// File-manager actions (the installed desktop actions, a Nautilus script or
// a Dolphin service menu that runs `VexaDrive --command`) reach the running
// application through the object kObjectPath, interface kInterface:
//   askRootPath() -> s                the root folder ("" before setRootPath)
//   finderPlugin(s type, aay paths) -> (i status, s message)
//                                     a command on items of the root:
//                                     "openFolder" (no paths needed),
//                                     "share", "showHistory", "deliver" or
//                                     "lookOnWeb"
//   copyFilesOrFoldersToRootDir(aay paths) -> (i status, s message)
//                                     copy items into the root (RootCopier);
//                                     answered once the copies have ended
//   broadcastPluginStarted()          an extension announces itself (kept
//                                     for the protocol; changes nothing)
// and the signals answerRootPath(s) (at every setRootPath), broadcastAppStarted()
// (start) and askUninstallFinderPlugin() (stop).
//
// Paths travel as bytes, so a name in any encoding reaches the file it
// names. Commands act only on paths inside the root folder; every path
// segment is percent-encoded into the web address, so no file name can
// change its query, and a name that is not UTF-8 (it has no address on the
// service) is refused. One command opens at most kMaxPagesPerCommand pages.
// Whatever a command refused is shown to the user once per command through
// Deps::outcome (the caller may run without a terminal) and answered in the
// message. A call from a connection of another user is refused (a shared
// bus). A command reads the root folder once and the team spaces at most
// once, and only when an item it acts on lies in one: the items beyond the
// page limit are counted, never looked up, so a call naming any number of
// items costs one pass over their text. The web page is built and opened on
// the background queue (the sign-in code request blocks). Loading code into
// a running file manager is not possible here: start() logs the injection
// failure with kQVUnsupported.
//
// Threading: the object lives on the Qt main thread; D-Bus calls arrive
// there, are checked there (the caller) and run on the background queue,
// which answers them, so the interface never waits on the store or on a
// long list of paths; nothing of a call is kept once it is answered. A
// direct call of runCommand runs on the caller's thread. Ownership: the
// opener, the queue and the copier must outlive it, and no job it queued
// may run after it is gone (drain the queue first).
#pragma once

#include <QByteArrayList>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
// What a command refused, shown to the user.
inline constexpr const char* kCommandRefusedTitle = "无法完成操作";
inline constexpr const char* kCommandNotSignedIn = "尚未登录Brisova";
inline constexpr const char* kCommandOutsideRoot = "：不在Brisova目录中";
inline constexpr const char* kCommandNameNotUtf8 = "：名称不是UTF-8编码，无法在网页上打开";
inline constexpr const char* kCommandPageCapFormat = "一次最多打开%zu个网页，其余%zu个项目没有打开";
inline constexpr const char* kCommandMoreRefusedFormat = "另有%zu个项目被拒绝";

class FinderPlugin : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvorn.VexaDrive.FinderPlugin")

 public:
  static constexpr const char* kObjectPath = "/com/halvorn/VexaDrive/FinderPlugin";
  static constexpr const char* kInterface = "com.halvorn.VexaDrive.FinderPlugin";

  using AuthCodeFn = std::function<QVResult(std::string& code)>;
  // The signed-in user's team spaces by the name of their local folder
  // (the first in the store's order for a name); empty when none.
  using GroupIdsFn = std::function<std::map<std::string, int64_t>()>;
  // The root folder of the signed-in user (ending with "/"), "" when none.
  using SyncRootFn = std::function<std::string()>;
  // outcome(title, text): shown to the user (a notification, or a window).
  using OutcomeFn = std::function<void(const std::string& title, const std::string& text)>;
  // The end of a command: kQVSuccess when every item was accepted (and,
  // for a copy, copied); `message` is what the user was shown ("" when a
  // page command refused nothing).
  using CommandDone = std::function<void(QVResult result, const std::string& message)>;

  static constexpr size_t kMaxPagesPerCommand = 5;

  struct Deps {
    WebLinks links;
    AuthCodeFn authCode;
    DesktopOpener& opener;
    DispatchQueue& background;
    SyncRootFn syncRoot;
    GroupIdsFn groupIds;
    RootCopier* copier = nullptr;  // copyFilesOrFoldersToRootDir refused when null
    OutcomeFn outcome = {};        // refusals shown nowhere when empty
  };

  explicit FinderPlugin(Deps deps, QObject* parent = nullptr);

  // The team spaces through the store, in one read.
  static GroupIdsFn groupLookupFrom(DBAccessor& db);

  // Registers this object on `bus` at kObjectPath; false when taken.
  bool exportOn(QDBusConnection& bus);

  void setRootPath(const std::string& path);
  std::string rootPath() const { return rootPath_; }
  void start();
  void stop();

  // The page address of a web command for `path` (blocking for the code);
  // nullopt when the path lies outside the root folder.
  std::optional<std::string> pageAddress(const std::string& pageType, const std::string& path);

  // Runs one command on `paths` ("copyToRootDir" copies them) on the
  // calling thread. `done` runs once: at once for the page commands (the
  // pages open later), once the copies end for a copy (on the background
  // queue). Results: kQVSuccess,
  // kQVNoCurrentUser without a root, kQVInvalidArgument when an item was
  // refused, or the first failed copy's code.
  void runCommand(const std::string& type, const std::vector<std::string>& paths, CommandDone done);
  // One page command on one item, its result.
  QVResult responsePluginCommand(const std::string& type, const std::string& path);

 public Q_SLOTS:
  Q_SCRIPTABLE QString askRootPath();
  Q_SCRIPTABLE int finderPlugin(const QString& type, const QByteArrayList& paths, QString& message);
  Q_SCRIPTABLE int copyFilesOrFoldersToRootDir(const QByteArrayList& paths, QString& message);
  Q_SCRIPTABLE void broadcastPluginStarted();

 Q_SIGNALS:
  Q_SCRIPTABLE void answerRootPath(const QString& rootPath);
  Q_SCRIPTABLE void broadcastAppStarted();
  Q_SCRIPTABLE void askUninstallFinderPlugin();

 private:
  // False for a bus call from another user's connection.
  bool callerAllowed() const;
  // What a page address needs from the store, read once per command.
  struct CommandPlace {
    std::string root;                       // ends with "/"
    std::map<std::string, int64_t> groups;  // read only when needed
  };
  // The signed-in address of a page for `path`, which lies inside the root.
  std::string signedInAddress(const CommandPlace& place, const std::string& pageType,
                              const std::string& path);
  // Runs the command for a bus call and answers the call when it is done.
  int answerOnBus(const std::string& type, const QByteArrayList& paths, QString& message);
  void openPages(const std::string& type, const std::string& root,
                 const std::vector<std::string>& paths, const CommandDone& done);

  Deps deps_;
  std::string rootPath_;
};

}  // namespace vx
