/*
 * Builds and drives a small tab docked to the right screen edge, which slides between a wide form
 * with a text label and a narrow form with only the logo. showWindow() displays it and queues a
 * slide-back, while pointer events switch logo, label colour, opacity and width. showCloseWindow()
 * and hideCloseWindow() compute the target rectangle, and setFrame() applies it, animated or at
 * once.
 */
#include "casting/QVCastrelCloseWindowController.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

#include "casting/CastingImages.h"
#include "casting/ColorHex.h"

namespace vx {

namespace {

constexpr int32_t kBackground = 0xECEAEA;
constexpr int32_t kLabelColour = 0x333333;
constexpr int32_t kLabelHoverColour = 0x3399FF;
constexpr int kShownWidth = 127;
constexpr int kHiddenWidth = 35;
constexpr int kEdgeGap = 2;
constexpr int kHeight = 35;
constexpr int kSlideOutMs = 500;
constexpr int kSlideBackMs = 200;

// The whole screen in desktop coordinates, so callers add x() and y() to their offsets. With no
// screen, a fixed 1280 x 720 keeps the arithmetic usable.
QRect screenFrame() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1280, 720);
}

QString labelStyle(int32_t colour) {
  return QString("color: %1; background: transparent;").arg(colorWithHex(colour).name());
}

}  // namespace

QVCastrelCloseWindowController::QVCastrelCloseWindowController(DispatchQueue& mainQueue,
                                                               bool animate)
    : mainQueue_(mainQueue),
      animate_(animate),
      closeWindow_(std::make_unique<RoundCornerWindow>()) {
  RoundCornerWindow* w = closeWindow_.get();
  w->setWindowFlag(Qt::WindowStaysOnTopHint);
  w->setWindowFlag(Qt::Tool);
  w->setRadius(6);
  w->setBgColor(colorWithHex(kBackground));
  w->setWindowOpacity(1);
  const QRect screen = screenFrame();
  // y = three quarters up from the bottom edge.
  w->setGeometry(screen.x() + screen.width() - kShownWidth,
                 screen.y() + screen.height() - screen.height() / 4 * 3 - kHeight, kShownWidth,
                 kHeight);

  trackingView_ = new MouseTrackingView(w);
  // The view keeps this size while the window narrows, so sliding back just clips the label, which
  // starts at x 38, beyond the hidden width of 35.
  trackingView_->setGeometry(0, 0, 128, kHeight);
  trackingView_->setDelegate(this);
  iconView_ = new QLabel(trackingView_);
  iconView_->setGeometry(0, 0, 35, 35);
  setLogo("castrelLogo");
  closeLabel_ = new QLabel(QString::fromUtf8(kCloseDemoText), trackingView_);
  QFont f = closeLabel_->font();
  f.setPixelSize(16);
  closeLabel_->setFont(f);
  closeLabel_->setStyleSheet(labelStyle(kLabelColour));
  // 38, 0, 90 x 26 from the bottom: the top-left y is 35 - 26 = 9.
  closeLabel_->setGeometry(38, kHeight - 26, 90, 26);
  closeLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QVCastrelCloseWindowController::~QVCastrelCloseWindowController() {
  alive_.reset();
  // The view lives until closeWindow_ is destroyed after this body, so it must stop calling this
  // object first.
  trackingView_->setDelegate(nullptr);
}

void QVCastrelCloseWindowController::setLogo(const char* name) {
  iconView_->setPixmap(QPixmap::fromImage(castingImage(name)));
}

void QVCastrelCloseWindowController::setFrame(const QRect& frame, int durationMs) {
  RoundCornerWindow* w = closeWindow_.get();
  if (!animate_ || !w->isVisible()) {
    w->setGeometry(frame);
    w->setBgColor(colorWithHex(kBackground));
    return;
  }
  // Without a start value the animation begins at the current geometry, so a slide can start from
  // wherever the window is.
  auto* anim = new QPropertyAnimation(w, "geometry", w);
  anim->setDuration(durationMs);
  anim->setEndValue(frame);
  QObject::connect(anim, &QPropertyAnimation::finished, w,
                   [w] { w->setBgColor(colorWithHex(kBackground)); });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVCastrelCloseWindowController::showWindow() {
  closeWindow_->show();
  closeWindow_->raise();
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.after(std::chrono::seconds(2), [this, alive] {
    // Tested before `this` is used: the queued call can outlive the controller, whose destructor
    // resets the token.
    if (!alive.expired()) hideCloseWindow();
  });
}

void QVCastrelCloseWindowController::showCloseWindow() {
  // Hidden (Escape, or closed by the window manager) while the cast runs:
  // the menu item and the hot key bring it back.
  if (!closeWindow_->isVisible()) {
    // Showing comes before setFrame(), which animates only a window that is already visible.
    closeWindow_->show();
    closeWindow_->raise();
  }
  const QRect screen = screenFrame();
  QRect f = closeWindow_->geometry();
  // setLeft() keeps the right edge and so changes the width; setWidth() must follow. On a
  // 1280-pixel screen at x 0 the left becomes 1280 - 127 = 1153.
  f.setLeft(screen.x() + screen.width() - kShownWidth);
  f.setWidth(kShownWidth);
  setFrame(f, kSlideOutMs);
}

// Narrows the tab without hiding it: on 1280 pixels the left becomes 1280 - 35 - 2 = 1243, with
// top and height unchanged.
void QVCastrelCloseWindowController::hideCloseWindow() {
  setLogo("castrelLogoTrans");
  const QRect screen = screenFrame();
  QRect f = closeWindow_->geometry();
  f.setLeft(screen.x() + screen.width() - kHiddenWidth - kEdgeGap);
  f.setWidth(kHiddenWidth);
  setFrame(f, kSlideBackMs);
}

void QVCastrelCloseWindowController::orderOut() { closeWindow_->hide(); }

void QVCastrelCloseWindowController::trackingViewMouseEnter(MouseTrackingView*, QEvent*) {
  setLogo("castrelLogo");
  closeLabel_->setStyleSheet(labelStyle(kLabelHoverColour));
  closeWindow_->setWindowOpacity(1.0);
  showCloseWindow();
}

void QVCastrelCloseWindowController::trackingViewMouseExited(MouseTrackingView*, QEvent*) {
  setLogo("castrelLogoTrans");
  closeLabel_->setStyleSheet(labelStyle(kLabelColour));
  closeWindow_->setWindowOpacity(0.5);
  hideCloseWindow();
}

void QVCastrelCloseWindowController::trackingViewMouseUp(MouseTrackingView*, QMouseEvent*) {
  if (clicked_) clicked_();
}

}  // namespace vx
