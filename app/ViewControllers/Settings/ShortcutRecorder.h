// A control that shows one key combination and records a new one: a click
// starts recording, the next key pressed with at least one modifier becomes
// the combination (Escape cancels, a lone modifier is ignored). Codes and
// flags are those of KeyCodeUtil.h.
//
// Threading: main thread.
#pragma once

#include <QPushButton>
#include <cstdint>
#include <functional>

namespace vx {

class ShortcutRecorder : public QPushButton {
 public:
  explicit ShortcutRecorder(QWidget* parent = nullptr);

  int32_t keyCode() const { return keyCode_; }
  int32_t modifierFlags() const { return flags_; }
  // Shows the combination; does not report.
  void setKeyCombo(int32_t keyCode, int32_t flags);
  bool isRecording() const { return recording_; }

  // Called with the recorder itself after the user recorded a new
  // combination.
  void setOnChanged(std::function<void(ShortcutRecorder*)> cb) { onChanged_ = std::move(cb); }

  // The text shown for a combination ("Ctrl+F6").
  static QString textForCombo(int32_t keyCode, int32_t flags);

 protected:
  // While recording every key is the recorder's, also those the window
  // binds (Escape and Ctrl+W close it).
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void stopRecording();

  int32_t keyCode_ = 0;
  int32_t flags_ = 0;
  bool recording_ = false;
  std::function<void(ShortcutRecorder*)> onChanged_;
};

}  // namespace vx
