/*
 * Turns a push button into a key recorder with two states held in recording_. A click starts
 * recording; keyPressEvent() then either takes a combination, cancels on Escape or goes on
 * waiting, and losing the focus cancels too. Each way out goes through stopRecording(), which
 * rebuilds the text from the stored codes, so new codes must be stored before it is called.
 */
#include "app/ViewControllers/Settings/ShortcutRecorder.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "app/Integration/KeyCodeUtil.h"

namespace vx {

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QPushButton(parent) {
  setObjectName("shortcutRecorder");
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(140);
  connect(this, &QPushButton::clicked, this, [this] {
    recording_ = true;
    setText(QStringLiteral("请按下快捷键…"));
    setFocus();
  });
}

QString ShortcutRecorder::textForCombo(int32_t keyCode, int32_t flags) {
  int key = KeyCodeUtil::qtKeyForKeyCode(keyCode);
  if (key == 0) return QString();
  int mods = KeyCodeUtil::qtModifiersForFlags(flags);
  return QKeySequence(
             QKeyCombination(static_cast<Qt::KeyboardModifiers>(mods), static_cast<Qt::Key>(key)))
      .toString(QKeySequence::NativeText);
}

void ShortcutRecorder::setKeyCombo(int32_t keyCode, int32_t flags) {
  keyCode_ = keyCode;
  flags_ = flags;
  stopRecording();
}

void ShortcutRecorder::stopRecording() {
  recording_ = false;
  setText(textForCombo(keyCode_, flags_));
}

bool ShortcutRecorder::event(QEvent* event) {
  // Accepting the override makes Qt deliver the key as an ordinary key press instead of firing a
  // shortcut such as Ctrl+W.
  if (recording_ && event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QPushButton::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
  if (!recording_) {
    QPushButton::keyPressEvent(event);
    return;
  }
  event->accept();
  int key = event->key();
  // Tested before the conversion, so Escape cannot be recorded, even with a modifier held.
  if (key == Qt::Key_Escape) {
    stopRecording();
    return;
  }
  int32_t code = KeyCodeUtil::keyCodeForQtKey(key);
  int32_t flags = KeyCodeUtil::flagsForQtModifiers(static_cast<int>(event->modifiers()));
  // A modifier alone, a key we cannot grab, or a key without any modifier
  // (it would swallow that key everywhere) keeps recording.
  if (code < 0 || flags == 0) return;
  keyCode_ = code;
  flags_ = flags;
  stopRecording();
  if (onChanged_) onChanged_(this);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
  if (recording_) stopRecording();
  QPushButton::focusOutEvent(event);
}

}  // namespace vx
