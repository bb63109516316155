#include "app/FileManagerCommand.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/StatusItem/FinderPlugin.h"
#include "foundation/base/QVErrorCodes.h"
#include "platform/qt/SessionBus.h"

namespace vx {
namespace {

constexpr int kTimeoutMs = 20000;

void usage() {
  std::fprintf(stderr,
               "usage: VexaDrive --command openFolder\n"
               "       VexaDrive --command share|showHistory|deliver|lookOnWeb PATH...\n"
               "       VexaDrive --command copyToRootDir PATH...\n");
}

QString absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return QString::fromStdString(ec ? path : full.lexically_normal().string());
}

// The integer reply of a call, or nullopt with a message printed.
std::optional<int> call(QDBusConnection& bus, const char* method, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      platform::kAppBusName, FinderPlugin::kObjectPath, FinderPlugin::kInterface, method);
  message.setArguments(args);
  const QDBusMessage reply = bus.call(message, QDBus::Block, kTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    std::fprintf(stderr, "VexaDrive did not answer: %s\n",
                 reply.errorMessage().toLocal8Bit().constData());
    return std::nullopt;
  }
  return reply.arguments().first().toInt();
}

void explain(int code, const QString& path) {
  const QByteArray p = path.toLocal8Bit();
  if (code == kQVInvalidArgument) {
    std::fprintf(stderr, "refused: %s is not an item of the VexaDrive folder\n", p.constData());
  } else if (code == kQVNoCurrentUser) {
    std::fprintf(stderr, "refused: nobody is signed in to VexaDrive\n");
  } else {
    std::fprintf(stderr, "VexaDrive could not do it for %s (code %d)\n", p.constData(), code);
  }
}

}  // namespace

int runFileManagerCommand(const std::vector<std::string>& arguments) {
  static const std::set<std::string> kPageCommands{"share", "showHistory", "deliver", "lookOnWeb"};
  if (arguments.empty()) {
    usage();
    return 2;
  }
  const std::string& name = arguments.front();
  const std::vector<std::string> paths(arguments.begin() + 1, arguments.end());
  const bool page = kPageCommands.count(name) > 0;
  if (!page && name != "openFolder" && name != "copyToRootDir") {
    std::fprintf(stderr, "unknown command: %s\n", name.c_str());
    usage();
    return 2;
  }
  if (name != "openFolder" && paths.empty()) {
    usage();
    return 2;
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus: VexaDrive cannot be reached\n");
    return 3;
  }
  if (!bus.interface() || !bus.interface()->isServiceRegistered(platform::kAppBusName).value()) {
    std::fprintf(stderr, "VexaDrive is not running\n");
    return 3;
  }

  if (name == "openFolder") {
    const auto code = call(bus, "finderPlugin", {QString::fromStdString(name), QString()});
    if (!code) return 3;
    if (*code != kQVSuccess) explain(*code, {});
    return *code == kQVSuccess ? 0 : 1;
  }
  if (name == "copyToRootDir") {
    QStringList list;
    for (const auto& p : paths) list << absolute(p);
    const auto code = call(bus, "copyFilesOrFoldersToRootDir", {list});
    if (!code) return 3;
    if (*code != kQVSuccess) explain(*code, list.join(", "));
    return *code == kQVSuccess ? 0 : 1;
  }
  int status = 0;
  for (const auto& p : paths) {
    const QString path = absolute(p);
    const auto code = call(bus, "finderPlugin", {QString::fromStdString(name), path});
    if (!code) return 3;
    if (*code != kQVSuccess) {
      explain(*code, path);
      status = 1;
    }
  }
  return status;
}

}  // namespace vx
