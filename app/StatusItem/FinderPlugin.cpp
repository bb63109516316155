#include "app/StatusItem/FinderPlugin.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/base/UnicodeText.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/qt/SessionBus.h"

namespace vx {

namespace {

// Refused items named in a command's outcome; the rest are counted.
constexpr size_t kRefusalsNamed = 5;

// The page type of each web command.
const std::map<std::string, std::string>& pageTypes() {
  static const std::map<std::string, std::string> types{{"share", "share"},
                                                        {"showHistory", "history_version"},
                                                        {"deliver", "deliver"},
                                                        {"lookOnWeb", "lookOnWeb"}};
  return types;
}

std::vector<std::string> splitPath(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    parts.push_back(
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Each segment percent-encoded, joined with "/".
std::string encodeSegments(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += "/";
    out += WebLinks::encodeComponent(parts[i]);
  }
  return out;
}

}  // namespace

FinderPlugin::FinderPlugin(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Paths travel as byte arrays ("aay"): any name, whatever its encoding.
  qDBusRegisterMetaType<QByteArrayList>();
}

FinderPlugin::GroupIdFn FinderPlugin::groupLookupFrom(DBAccessor& db) {
  return [&db](const std::string& name) -> std::optional<int64_t> {
    std::map<int64_t, SyncSource> groups;
    if (db.loadGroupInfo(db.curUserID(), groups) != kQVSuccess) return std::nullopt;
    for (const auto& [id, group] : groups) {
      if (group.groupName == name) return id;
    }
    return std::nullopt;
  };
}

bool FinderPlugin::exportOn(QDBusConnection& bus) {
  return bus.registerObject(
      kObjectPath, this,
      QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
}

void FinderPlugin::setRootPath(const std::string& path) {
  rootPath_ = path;
  Q_EMIT answerRootPath(QString::fromStdString(rootPath_));
}

void FinderPlugin::start() {
  Q_EMIT broadcastAppStarted();
  // No file manager here loads outside code; say so once, as the failed
  // injection it stands for.
  VXLogInfo(kInjectError, static_cast<long>(kQVUnsupported));
}

void FinderPlugin::stop() { Q_EMIT askUninstallFinderPlugin(); }

bool FinderPlugin::callerAllowed() const {
  return !calledFromDBus() || platform::SessionBus::callerIsSameUser(*this);
}

QString FinderPlugin::askRootPath() {
  if (!callerAllowed()) return {};
  return QString::fromStdString(rootPath_);
}

void FinderPlugin::broadcastPluginStarted() {}

bool FinderPlugin::isInsideRoot(const std::string& path) const {
  const std::string root = deps_.syncRoot ? deps_.syncRoot() : std::string();
  if (root.empty() || path.empty() || path.front() != '/') return false;
  return isPathInsideRoot(root, path);
}

std::optional<std::string> FinderPlugin::pageAddress(const std::string& pageType,
                                                     const std::string& path) {
  if (!isInsideRoot(path)) return std::nullopt;
  std::string root = deps_.syncRoot();
  if (root.back() != '/') root += "/";
  std::string normal = lexicallyNormal(path);
  if (normal.size() + 1 == root.size()) normal += "/";  // the root itself
  std::string relative = normal.substr(root.size());
  while (!relative.empty() && relative.back() == '/') relative.pop_back();

  std::string address = deps_.links.homeURL();
  const std::string groupRoot = kLocalGroupRootDir;
  if (relative == groupRoot) {
    address += "/group";
  } else if (relative.rfind(groupRoot + "/", 0) == 0) {
    const auto parts = splitPath(relative);
    address += "/group";
    std::optional<int64_t> id;
    if (parts.size() > 1 && deps_.groupIdFromName) id = deps_.groupIdFromName(parts[1]);
    if (id) {
      address += "/" + std::to_string(*id);
      if (parts.size() > 2) address += "/" + encodeSegments(parts, 2);
    }
  } else {
    address += "/user/" + encodeSegments(splitPath(relative), 0);
  }

  std::string code;
  if (!deps_.authCode || deps_.authCode(code) != kQVSuccess || code.empty()) {
    return deps_.links.userPageURL();
  }
  std::vector<std::pair<std::string, std::string>> items{{"code", code}};
  if (pageType != "lookOnWeb") items.emplace_back(pageType, "true");
  return WebLinks::withQueryItems(address, items);
}

void FinderPlugin::openPages(const std::string& type, const std::vector<std::string>& paths,
                             const CommandDone& done) {
  const auto page = pageTypes().find(type);
  // The first few refusals are named, the others counted.
  std::string refused;
  size_t named = 0;
  size_t unnamed = 0;
  const auto refuse = [&](const std::string& text) {
    if (named == kRefusalsNamed) {
      ++unnamed;
      return;
    }
    ++named;
    if (!refused.empty()) refused += "\n";
    refused += text;
  };
  size_t opened = 0;
  size_t overCap = 0;
  for (const auto& path : paths) {
    if (!isInsideRoot(path)) {
      VXLogInfo("file-manager command on a path outside the root refused");
      refuse(path + kCommandOutsideRoot);
    } else if (!isWellFormedUtf8(path)) {
      refuse(path + kCommandNameNotUtf8);
    } else if (opened == kMaxPagesPerCommand) {
      ++overCap;
    } else {
      ++opened;
      deps_.background.async([this, pageType = page->second, path] {
        if (auto address = pageAddress(pageType, path)) deps_.opener.openURL(*address);
      });
    }
  }
  char text[160];
  if (unnamed > 0) {
    std::snprintf(text, sizeof text, kCommandMoreRefusedFormat, unnamed);
    refused += "\n" + std::string(text);
  }
  if (overCap > 0) {
    std::snprintf(text, sizeof text, kCommandPageCapFormat, kMaxPagesPerCommand, overCap);
    if (!refused.empty()) refused += "\n";
    refused += text;
  }
  done(refused.empty() ? kQVSuccess : kQVInvalidArgument, refused);
}

void FinderPlugin::runCommand(const std::string& type, const std::vector<std::string>& paths,
                              CommandDone done) {
  // Whatever was refused is shown once for the whole command: the caller
  // may be a file manager, whose output nobody reads.
  CommandDone finish = [outcome = deps_.outcome, done](QVResult result,
                                                       const std::string& message) {
    if (result != kQVSuccess && outcome && !message.empty()) {
      outcome(kCommandRefusedTitle, message);
    }
    if (done) done(result, message);
  };
  if (type != "copyToRootDir" && type != "openFolder" && pageTypes().count(type) == 0) {
    // Only logged: no file-manager action sends an unknown command.
    VXLogInfo("%@", kInvalidFinderCommand);
    if (done) done(kQVInvalidArgument, kInvalidFinderCommand);
    return;
  }
  const std::string root = deps_.syncRoot ? deps_.syncRoot() : std::string();
  if (type == "copyToRootDir") {
    if (deps_.copier == nullptr || root.empty()) {
      finish(kQVNoCurrentUser, kCommandNotSignedIn);
      return;
    }
    // The copier shows its own outcome; only a refused request is told here.
    const QVResult started = deps_.copier->copyFilesOrFoldersToRootDir(paths, done);
    if (started == kQVNoCurrentUser) {
      finish(started, kCommandNotSignedIn);
    } else if (started != kQVSuccess) {
      finish(started, kCopyErrorHoldsRoot);
    }
    return;
  }
  if (root.empty()) {
    finish(kQVNoCurrentUser, kCommandNotSignedIn);
    return;
  }
  if (type == "openFolder") {
    deps_.opener.openPath(root);
    finish(kQVSuccess, {});
    return;
  }
  openPages(type, paths, finish);
}

QVResult FinderPlugin::responsePluginCommand(const std::string& type, const std::string& path) {
  QVResult result = kQVSuccess;
  runCommand(type, {path}, [&result](QVResult r, const std::string&) { result = r; });
  return result;
}

int FinderPlugin::answerOnBus(const std::string& type, const QByteArrayList& paths,
                              QString& message) {
  if (!callerAllowed()) return kQVNoPrivilege;
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(p.toStdString());
  if (!calledFromDBus()) {
    // A direct call: a page command answers at once, a copy only shows its
    // outcome (it ends on the background queue, after this returns).
    struct Answer {
      std::mutex mutex;
      int status = kQVSuccess;
      std::string text;
    };
    auto answer = std::make_shared<Answer>();
    runCommand(type, list, [answer](QVResult result, const std::string& text) {
      std::lock_guard lock(answer->mutex);
      answer->status = result;
      answer->text = text;
    });
    std::lock_guard lock(answer->mutex);
    message = QString::fromStdString(answer->text);
    return answer->status;
  }
  // Answered when the command has ended: a copy's status is its outcome.
  setDelayedReply(true);
  runCommand(
      type, list,
      [bus = connection(), call = this->message()](QVResult result, const std::string& text) {
        bus.send(call.createReply(QVariantList{int(result), QString::fromStdString(text)}));
      });
  return 0;
}

int FinderPlugin::finderPlugin(const QString& type, const QByteArrayList& paths, QString& message) {
  return answerOnBus(type.toStdString(), paths, message);
}

int FinderPlugin::copyFilesOrFoldersToRootDir(const QByteArrayList& paths, QString& message) {
  return answerOnBus("copyToRootDir", paths, message);
}

}  // namespace vx
