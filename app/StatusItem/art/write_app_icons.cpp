// Writes the application's icon into an icon-theme tree at build time:
//   vx-app-icon-art DIR SIZE...
// makes DIR/<SIZE>x<SIZE>/apps/vexadrive.png for every size given, which the
// install copies under share/icons/hicolor. Exit 0 when every file was
// written, 1 when one was not, 2 on a wrong command line.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>

#include "app/StatusItem/TrayIconArt.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
    return 2;
  }
  // Drawing needs a GUI application, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size <= 0) {
      std::fprintf(stderr, "not a size: %s\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    const QString file = folder + "/" + QString::fromUtf8(vx::kAppIconName) + ".png";
    if (!QDir().mkpath(folder) || !vx::drawIconArt(vx::kAppIconName, size).save(file, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
