/*
 * Gives a window one shortcut for each distinct close key, all with the same handler, which picks
 * reject() or close() by the window's type.
 */
#include "platform/qt/WindowCloseKeys.h"

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QShortcut>
#include <QWidget>

namespace vx::platform {

void closeOnWindowKeys(QWidget* window) {
  QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
  // Two shortcuts on one key would both be ambiguous and neither would fire.
  for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
    // Where the platform's only binding for Close is Ctrl+W, the list stays at two keys.
    if (!key.isEmpty() && !keys.contains(key)) keys.append(key);
  }
  for (const QKeySequence& key : keys) {
    auto* shortcut = new QShortcut(key, window);
    shortcut->setContext(Qt::WindowShortcut);
    // Naming the window as context drops the connection when it is destroyed.
    QObject::connect(shortcut, &QShortcut::activated, window, [window] {
      if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
      } else {
        window->close();
      }
    });
  }
}

}  // namespace vx::platform
