#include "platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vx::platform {

bool installQtTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  // Marked by its object name, so a second call finds the first one's.
  static constexpr char kName[] = "vx-qtbase-translator";
  if (app->findChild<QTranslator*>(kName, Qt::FindDirectChildrenOnly)) return true;
  auto* translator = new QTranslator(app);  // owned by the application
  translator->setObjectName(kName);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace vx::platform
