/*
 * Checks a file-manager command, sends it to the running instance as one blocking bus call and
 * turns the reply into an exit status. Names and paths are checked before the bus is touched, so a
 * usage error gives 2 even when no instance runs. Paths are made absolute here because the
 * instance has its own current folder.
 */
#include "app/FileManagerCommand.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/CommandLineUsage.h"
#include "app/StatusItem/FinderPlugin.h"
#include "foundation/base/QVErrorCodes.h"
#include "platform/qt/SessionBus.h"

namespace vx {
namespace {

// For openFolder and the page commands only; copying has no such limit.
constexpr int kTimeoutMs = 20000;

// The absolute path, as bytes: nothing is decoded, so a name that is not
// UTF-8 still names its own file.
QByteArray absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  // Normalizing works on the text alone: from /home/a, "x/../b" becomes "/home/a/b". If the
  // current folder cannot be determined, the path goes out as it was typed.
  const std::string text = ec ? path : full.lexically_normal().string();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The call's status (0 success), its message printed; nullopt when
// VexaDrive did not answer. A copy is answered once it has ended, so it
// waits without a time limit.
std::optional<int> call(QDBusConnection& bus, const char* method, const QVariantList& args,
                        int timeoutMs) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      platform::kAppBusName, FinderPlugin::kObjectPath, FinderPlugin::kInterface, method);
  message.setArguments(args);
  const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
  // A usable reply carries a code and a text. An error reply, a timeout or a shorter reply all
  // count as no answer, which the caller turns into exit status 3.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
    std::fprintf(stderr, "VexaDrive did not answer: %s\n",
                 reply.errorMessage().toLocal8Bit().constData());
    return std::nullopt;
  }
  const int code = reply.arguments().at(0).toInt();
  const QString text = reply.arguments().at(1).toString();
  // Tested first so that this refusal has its own wording whatever text came along. Otherwise the
  // instance's text is printed, also with a success code, and the bare code appears only when a
  // failure brings no text.
  if (code == kQVNoPrivilege) {
    std::fprintf(stderr, "refused: VexaDrive runs for another user\n");
  } else if (!text.isEmpty()) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  } else if (code != kQVSuccess) {
    std::fprintf(stderr, "VexaDrive could not do it (code %d)\n", code);
  }
  return code;
}

}  // namespace

int runFileManagerCommand(const std::vector<std::string>& arguments) {
  static const std::set<std::string> kPageCommands{"share", "showHistory", "deliver", "lookOnWeb"};
  if (arguments.empty()) {
    printUsage(stderr);
    return 2;
  }
  const std::string& name = arguments.front();
  if (isHelpOption(name)) {
    printUsage(stdout);
    return 0;
  }
  const std::vector<std::string> paths(arguments.begin() + 1, arguments.end());
  const bool page = kPageCommands.count(name) > 0;
  if (!page && name != "openFolder" && name != "copyToRootDir") {
    std::fprintf(stderr, "unknown command: %s\n", name.c_str());
    printUsage(stderr);
    return 2;
  }
  // openFolder is the one command that works without a path; any paths given to it are still sent
  // along.
  if (name != "openFolder" && paths.empty()) {
    printUsage(stderr);
    return 2;
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus: VexaDrive cannot be reached\n");
    return 3;
  }
  // A failed query yields false from value(), so it is reported like an instance that is not
  // running.
  if (!bus.interface() || !bus.interface()->isServiceRegistered(platform::kAppBusName).value()) {
    std::fprintf(stderr, "VexaDrive is not running\n");
    return 3;
  }

  // The list type must be known to QtDBus before call() puts it into a message.
  qDBusRegisterMetaType<QByteArrayList>();
  QByteArrayList list;
  for (const auto& p : paths) list << absolute(p);
  const bool copy = name == "copyToRootDir";
  // INT_MAX turns the time limit off, because the reply to a copy comes only when the copying has
  // ended.
  const auto code =
      copy ? call(bus, "copyFilesOrFoldersToRootDir", {QVariant::fromValue(list)}, INT_MAX)
           : call(bus, "finderPlugin", {QString::fromStdString(name), QVariant::fromValue(list)},
                  kTimeoutMs);
  if (!code) return 3;
  return *code == kQVSuccess ? 0 : 1;
}

}  // namespace vx
