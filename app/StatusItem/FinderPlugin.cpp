#include "app/StatusItem/FinderPlugin.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <algorithm>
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

std::string withSlash(std::string root) {
  if (!root.empty() && root.back() != '/') root += "/";
  return root;
}

bool isInsideRoot(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty() || path.front() != '/') return false;
  return isPathInsideRoot(root, path);
}

// The path below `root` (which ends with "/"), without a trailing "/"; ""
// for the root itself.
std::string relativeToRoot(const std::string& root, const std::string& path) {
  std::string normal = lexicallyNormal(path);
  if (normal.size() + 1 == root.size()) normal += "/";  // the root itself
  std::string relative = normal.substr(root.size());
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return relative;
}

// True for an item of a team space (the team-space folder itself aside).
bool isInTeamSpaces(const std::string& root, const std::string& path) {
  return relativeToRoot(root, path).rfind(std::string(kLocalGroupRootDir) + "/", 0) == 0;
}

}  // namespace

FinderPlugin::FinderPlugin(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // Paths travel as byte arrays ("aay"): any name, whatever its encoding.
  qDBusRegisterMetaType<QByteArrayList>();
}

FinderPlugin::GroupIdsFn FinderPlugin::groupLookupFrom(DBAccessor& db) {
  return [&db] {
    std::map<std::string, int64_t> byName;
    std::map<int64_t, SyncSource> groups;
    if (db.loadGroupInfo(db.curUserID(), groups) != kQVSuccess) return byName;
    // emplace keeps the first space of a name.
    for (const auto& [id, group] : groups) byName.emplace(group.groupName, id);
    return byName;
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

std::optional<std::string> FinderPlugin::pageAddress(const std::string& pageType,
                                                     const std::string& path) {
  CommandPlace place{withSlash(deps_.syncRoot ? deps_.syncRoot() : std::string()), {}};
  if (!isInsideRoot(place.root, path)) return std::nullopt;
  if (deps_.groupIds && isInTeamSpaces(place.root, path)) place.groups = deps_.groupIds();
  return signedInAddress(place, pageType, path);
}

std::string FinderPlugin::signedInAddress(const CommandPlace& place, const std::string& pageType,
                                          const std::string& path) {
  const std::string relative = relativeToRoot(place.root, path);
  std::string address = deps_.links.homeURL();
  const std::string groupRoot = kLocalGroupRootDir;
  if (relative == groupRoot) {
    address += "/group";
  } else if (relative.rfind(groupRoot + "/", 0) == 0) {
    const auto parts = splitPath(relative);
    address += "/group";
    const auto id = parts.size() > 1 ? place.groups.find(parts[1]) : place.groups.end();
    if (id != place.groups.end()) {
      // Appended piece by piece: GCC 12's optimiser warns wrongly of an
      // overflow where a literal is put before a temporary string.
      address += '/';
      address += std::to_string(id->second);
      if (parts.size() > 2) {
        address += '/';
        address += encodeSegments(parts, 2);
      }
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

void FinderPlugin::openPages(const std::string& type, const std::string& root,
                             const std::vector<std::string>& paths, const CommandDone& done) {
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
  // One pass over the text of the paths; only the pages opened go further.
  auto place = std::make_shared<CommandPlace>();
  place->root = withSlash(root);
  std::vector<std::string> opened;
  size_t outside = 0;
  size_t overCap = 0;
  for (const auto& path : paths) {
    if (!isInsideRoot(place->root, path)) {
      ++outside;
      refuse(path + kCommandOutsideRoot);
    } else if (!isWellFormedUtf8(path)) {
      refuse(path + kCommandNameNotUtf8);
    } else if (opened.size() == kMaxPagesPerCommand) {
      ++overCap;
    } else {
      opened.push_back(path);
    }
  }
  if (outside > 0) {
    VXLogInfo("file-manager command: %zu paths outside the root refused", outside);
  }
  const bool teamSpaces = std::any_of(opened.begin(), opened.end(), [&](const std::string& p) {
    return isInTeamSpaces(place->root, p);
  });
  if (teamSpaces && deps_.groupIds) place->groups = deps_.groupIds();
  for (auto& path : opened) {
    deps_.background.async([this, place, pageType = page->second, path = std::move(path)] {
      deps_.opener.openURL(signedInAddress(*place, pageType, path));
    });
  }
  char text[160];
  if (unnamed > 0) {
    std::snprintf(text, sizeof text, kCommandMoreRefusedFormat, unnamed);
    refused += '\n';
    refused += text;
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
  openPages(type, root, paths, finish);
}

QVResult FinderPlugin::responsePluginCommand(const std::string& type, const std::string& path) {
  QVResult result = kQVSuccess;
  runCommand(type, {path}, [&result](QVResult r, const std::string&) { result = r; });
  return result;
}

int FinderPlugin::answerOnBus(const std::string& type, const QByteArrayList& paths,
                              QString& message) {
  if (!callerAllowed()) return kQVNoPrivilege;
  const auto toList = [](const QByteArrayList& bytes) {
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(bytes.size()));
    for (const auto& p : bytes) list.push_back(p.toStdString());
    return list;
  };
  if (!calledFromDBus()) {
    // A direct call: a page command answers at once, a copy only shows its
    // outcome (it ends on the background queue, after this returns).
    struct Answer {
      std::mutex mutex;
      int status = kQVSuccess;
      std::string text;
    };
    auto answer = std::make_shared<Answer>();
    runCommand(type, toList(paths), [answer](QVResult result, const std::string& text) {
      std::lock_guard lock(answer->mutex);
      answer->status = result;
      answer->text = text;
    });
    std::lock_guard lock(answer->mutex);
    message = QString::fromStdString(answer->text);
    return answer->status;
  }
  // Answered when the command has ended: a copy's status is its outcome.
  // The command runs on the background queue: it reads the store and may
  // be handed a very long list, neither of which the interface waits for.
  // The list (shared with the call, not copied) goes with the job and is
  // dropped once it is read; the answer is made now, so the call itself,
  // list and all, is not held until then.
  setDelayedReply(true);
  CommandDone reply = [bus = connection(), answer = this->message().createReply()](
                          QVResult result, const std::string& text) {
    QDBusMessage filled = answer;
    filled.setArguments(QVariantList{int(result), QString::fromStdString(text)});
    bus.send(filled);
  };
  deps_.background.async(
      [this, type, bytes = QByteArrayList(paths), toList, reply = std::move(reply)]() mutable {
        std::vector<std::string> list = toList(bytes);
        bytes = QByteArrayList();
        runCommand(type, list, std::move(reply));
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
