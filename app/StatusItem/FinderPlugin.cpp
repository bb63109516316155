#include "app/StatusItem/FinderPlugin.h"

#include <QDBusConnection>
#include <map>
#include <vector>

#include "foundation/base/Log.h"
#include "foundation/base/PathSafety.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/LocalFolderNames.h"
#include "platform/qt/SessionBus.h"

namespace vx {

namespace {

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

FinderPlugin::FinderPlugin(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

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

QVResult FinderPlugin::responsePluginCommand(const std::string& type, const std::string& path) {
  static const std::map<std::string, std::string> pageTypes{{"share", "share"},
                                                            {"showHistory", "history_version"},
                                                            {"deliver", "deliver"},
                                                            {"lookOnWeb", "lookOnWeb"}};
  if (type == "openFolder") {
    const std::string root = deps_.syncRoot ? deps_.syncRoot() : std::string();
    if (root.empty()) return kQVNoCurrentUser;
    deps_.opener.openPath(root);
    return kQVSuccess;
  }
  const auto page = pageTypes.find(type);
  if (page == pageTypes.end()) {
    VXLogInfo("%@", kInvalidFinderCommand);
    return kQVInvalidArgument;
  }
  if (!isInsideRoot(path)) {
    VXLogInfo("file-manager command on a path outside the root refused");
    return kQVInvalidArgument;
  }
  deps_.background.async([this, pageType = page->second, path] {
    if (auto address = pageAddress(pageType, path)) deps_.opener.openURL(*address);
  });
  return kQVSuccess;
}

int FinderPlugin::finderPlugin(const QString& type, const QString& path) {
  if (!callerAllowed()) return kQVNoPrivilege;
  return responsePluginCommand(type.toStdString(), path.toStdString());
}

int FinderPlugin::copyFilesOrFoldersToRootDir(const QStringList& paths) {
  if (!callerAllowed()) return kQVNoPrivilege;
  if (deps_.copier == nullptr) return kQVNoCurrentUser;
  std::vector<std::string> list;
  for (const auto& p : paths) list.push_back(p.toStdString());
  return deps_.copier->copyFilesOrFoldersToRootDir(list);
}

}  // namespace vx
