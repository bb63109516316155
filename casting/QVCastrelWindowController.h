// The screen-number input window of a cast to a screen number: a
// borderless window over the whole main screen showing a blurred picture of
// the screen behind a centred panel with the number field, a spinner, an
// error line and a close button.
//
// The error line is right-aligned under the end of the field and widens to
// the left as far as the field's start so that a long text is shown whole.
//
// Return with a non-blank number starts the spinner and hands the trimmed
// number to the delegate; Esc, the close button or a close asked for by the
// window manager (Alt+F4) hides the window and tells the delegate. closeInputWindow() (the cast is
// live) shrinks the window into the close tab's place in 1 s, hides it, restores its frame and asks
// the delegate for the close tab. showWindow() lays the window out over the whole main screen
// each time, however the last showing ended.
//
// The background picture is taken when the window is made; its blur runs on
// a thread of the window's own and is put in place on `mainQueue`.
//
// GUI thread only. The delegate is not owned and must outlive the window or
// be cleared.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <memory>
#include <string>
#include <thread>

#include "casting/HoverButton.h"
#include "casting/SpinnerView.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class QVCastrelWindowController;

class QVCastrelWindowControllerDelegate {
 public:
  virtual ~QVCastrelWindowControllerDelegate() = default;
  virtual void castrelWindowControllerDidCloseWindow(QVCastrelWindowController* wc) = 0;
  virtual void castrelWindowControllerDidHideInputWindow(QVCastrelWindowController* wc,
                                                         bool willShowCloseWindow) = 0;
  virtual void castrelWindowControllerDidEnterScreenNumber(QVCastrelWindowController* wc,
                                                           const std::string& number) = 0;
};

inline constexpr const char* kScreenNumberPlaceholder = "请输入屏幕号";

class QVCastrelWindowController : public QWidget {
 public:
  // `animate` false makes the shrink end at once (tests).
  explicit QVCastrelWindowController(DispatchQueue& mainQueue, bool animate = true);
  ~QVCastrelWindowController() override;

  void setDelegate(QVCastrelWindowControllerDelegate* d) { delegate_ = d; }

  void showWindow();
  void closeInputWindow();
  void showErrorMsg(const QString& text, bool shouldClearInput);
  void hideWindow();

  // For tests and the controller.
  QLineEdit* inputField() const { return inputField_; }
  SpinnerView* spinner() const { return spin_; }
  QLabel* errorLabel() const { return errorLabel_; }
  HoverButton* closeButton() const { return closeBtn_; }
  bool hasBlurredBackground() const { return backgroundReady_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void start();
  void layoutForScreen();
  void finishShrink(const QRect& remembered);
  void fitErrorLabel();

  DispatchQueue& mainQueue_;
  const bool animate_;
  QVCastrelWindowControllerDelegate* delegate_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QLabel* fullscreenView_ = nullptr;
  QLabel* inputImageView_ = nullptr;
  HoverButton* closeBtn_ = nullptr;
  QLineEdit* inputField_ = nullptr;
  SpinnerView* spin_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPointer<QPropertyAnimation> shrink_;
  bool backgroundReady_ = false;
  // Blurs the screen picture; joined before the window goes.
  std::thread blurThread_;
};

}  // namespace vx
