#include "app/StatusItem/BrowserSandbox.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace vx {

namespace {

// What snapd allows as an instance name: the snap's name, then optionally
// "_" and an instance key.
bool isSnapInstanceName(const QString& name) {
  static const QRegularExpression form("^[a-z0-9](?:-?[a-z0-9])*(?:_[a-z0-9]{1,10})?$");
  return name.size() <= 51 && form.match(name).hasMatch();
}

// What flatpak allows as an application id: dot-separated elements of
// letters, digits, "_" and "-", none starting with a digit.
bool isFlatpakAppId(const QString& id) {
  static const QRegularExpression form("^[A-Za-z_][A-Za-z0-9_-]*(?:\\.[A-Za-z_][A-Za-z0-9_-]*)+$");
  return id.size() <= 255 && form.match(id).hasMatch();
}

// The words of an Exec line from the program on: a leading "env" and its
// VAR=value words are skipped.
QStringList programWords(const QString& exec) {
  QStringList words = exec.split(' ', Qt::SkipEmptyParts);
  qsizetype i = 0;
  if (i < words.size() && (words[i] == "env" || words[i].endsWith("/env"))) {
    ++i;
    while (i < words.size() && words[i].contains('=') && !words[i].startsWith('/')) ++i;
  }
  return words.mid(i);
}

// The first word after "run" that is not an option.
QString runTarget(const QStringList& words) {
  qsizetype i = 1;
  if (i >= words.size() || words[i] != "run") return {};
  for (++i; i < words.size(); ++i) {
    if (!words[i].startsWith('-')) return words[i];
  }
  return {};
}

QString snapNameFromExec(const QStringList& words) {
  if (words.isEmpty()) return {};
  // "/snap/bin/<instance>" or "/snap/bin/<instance>.<app>".
  if (words[0].startsWith("/snap/bin/")) return words[0].mid(10).section('.', 0, 0);
  if (words[0].section('/', -1) == "snap") return runTarget(words).section('.', 0, 0);
  return {};
}

}  // namespace

BrowserSandbox BrowserSandbox::ofDesktopEntry(const std::string& path, const std::string& content) {
  const QString file = QString::fromStdString(path);
  QString exec;
  QString snapKey;
  QString flatpakKey;
  bool inEntry = false;
  for (const QString& raw : QString::fromStdString(content).split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('[')) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    if (line.startsWith("Exec=") && exec.isEmpty()) exec = line.mid(5);
    if (line.startsWith("X-SnapInstanceName=")) snapKey = line.mid(19).trimmed();
    if (line.startsWith("X-Flatpak=")) flatpakKey = line.mid(10).trimmed();
  }
  const QStringList words = programWords(exec);
  const QString program = words.isEmpty() ? QString() : words[0];
  const QString base = program.section('/', -1);

  BrowserSandbox sandbox;
  // Where snapd and flatpak put the desktop entries of what they install,
  // their launchers, and the keys they add.
  if (file.contains("/snapd/desktop/") || base == "snap" || program.startsWith("/snap/") ||
      !snapKey.isEmpty()) {
    sandbox.kind = Kind::kSnap;
    const QString name = !snapKey.isEmpty() ? snapKey : snapNameFromExec(words);
    if (isSnapInstanceName(name)) sandbox.name = name.toStdString();
  } else if (file.contains("/flatpak/exports/") || base == "flatpak" || !flatpakKey.isEmpty()) {
    sandbox.kind = Kind::kFlatpak;
    QString id = flatpakKey;
    if (id.isEmpty() && base == "flatpak") id = runTarget(words);
    // Flatpak exports an application's entries under its id.
    if (id.isEmpty() && file.endsWith(".desktop")) id = file.section('/', -1).chopped(8);
    if (isFlatpakAppId(id)) sandbox.name = id.toStdString();
  }
  return sandbox;
}

BrowserSandbox BrowserSandbox::ofDefaultBrowser() {
  for (const char* type : {"text/html", "x-scheme-handler/https"}) {
    QProcess query;
    query.start("xdg-mime", {"query", "default", type});
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit) {
      query.kill();
      query.waitForFinished(1000);
      return {};
    }
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    if (id.isEmpty()) continue;
    if (id.contains('/')) return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (path.isEmpty()) return {};
    QFile entry(path);
    if (!entry.open(QIODevice::ReadOnly)) return {};
    // Desktop entries are small; a huge one is not read whole.
    const QByteArray text = entry.read(256 * 1024);
    return ofDesktopEntry(path.toStdString(), text.toStdString());
  }
  return {};
}

}  // namespace vx
