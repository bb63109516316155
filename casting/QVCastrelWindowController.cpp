#include "casting/QVCastrelWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <chrono>

#include "casting/CastingImages.h"
#include "casting/ImageBlur.h"
#include "casting/ScreenShot.h"
#include "foundation/base/Log.h"

namespace vx {

namespace {

constexpr double kBlurRadius = 6;
constexpr int kShrinkMs = 1000;
constexpr int kTabWidth = 127;
constexpr int kTabHeight = 35;
// The error line's place in the input panel, and where the field starts.
constexpr int kErrorX = 300;
constexpr int kErrorY = 16;
constexpr int kErrorWidth = 150;
constexpr int kErrorHeight = 20;
constexpr int kFieldX = 25;

QRect mainScreenFrame() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1280, 720);
}

// A rectangle given with a bottom-left origin inside a parent of height
// `parentHeight`, in the top-left coordinates of Qt.
QRect fromBottomLeft(int x, int y, int w, int h, int parentHeight) {
  return QRect(x, parentHeight - y - h, w, h);
}

}  // namespace

QVCastrelWindowController::QVCastrelWindowController(DispatchQueue& mainQueue, bool animate)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mainQueue_(mainQueue),
      animate_(animate) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromUtf8(kScreenNumberPlaceholder));
  fullscreenView_ = new QLabel(this);
  fullscreenView_->setStyleSheet("background-color: #3a3a3a;");
  inputImageView_ = new QLabel(fullscreenView_);
  inputImageView_->setStyleSheet("background: transparent;");
  inputImageView_->setPixmap(QPixmap::fromImage(castingImage("castrelInputWindow")));

  closeBtn_ = new HoverButton(this);
  closeBtn_->setImage(castingImage("castrelClosebtn"));
  closeBtn_->setHoverImage(castingImage("castrelClosebtn_hover"));
  QObject::connect(closeBtn_, &QAbstractButton::clicked, this, [this] { hideWindow(); });

  inputField_ = new QLineEdit(inputImageView_);
  QFont font = inputField_->font();
  font.setBold(true);
  font.setPixelSize(40);
  inputField_->setFont(font);
  inputField_->setFrame(false);
  inputField_->setAttribute(Qt::WA_MacShowFocusRect, false);
  inputField_->setStyleSheet("background: transparent; color: #333333;");
  inputField_->setPlaceholderText(QString::fromUtf8(kScreenNumberPlaceholder));
  QObject::connect(inputField_, &QLineEdit::returnPressed, this, [this] { start(); });
  QObject::connect(inputField_, &QLineEdit::textChanged, this, [this] {
    errorLabel_->clear();
    errorLabel_->hide();
  });

  spin_ = new SpinnerView(inputImageView_);
  spin_->hide();

  errorLabel_ = new QLabel(inputImageView_);
  errorLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  errorLabel_->setStyleSheet("color: red; background: transparent; font-size: 13px;");
  errorLabel_->hide();

  layoutForScreen();

  // The picture behind the window, blurred away from the GUI thread.
  const auto t0 = std::chrono::steady_clock::now();
  const QImage shot = mainScreenShot();
  const QSize size = mainScreenFrame().size();
  VXLogDebug("==============end cap:%f",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::weak_ptr<bool> alive = alive_;
  blurThread_ = std::thread([this, alive, shot, size, &mainQueue] {
    const auto b0 = std::chrono::steady_clock::now();
    QImage blurred = gaussianBlurOfRadius(shot, kBlurRadius, size);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
    mainQueue.async([this, alive, blurred = std::move(blurred), seconds] {
      if (alive.expired()) return;
      VXLogDebug("=============end gas:%f", seconds);
      if (!blurred.isNull()) fullscreenView_->setPixmap(QPixmap::fromImage(blurred));
      backgroundReady_ = true;
    });
  });
}

QVCastrelWindowController::~QVCastrelWindowController() {
  alive_.reset();
  if (blurThread_.joinable()) blurThread_.join();
  if (shrink_) shrink_->stop();
}

void QVCastrelWindowController::layoutForScreen() {
  const QRect screen = mainScreenFrame();
  const int W = screen.width(), H = screen.height();
  setGeometry(screen);
  fullscreenView_->setGeometry(0, 0, W, H);
  const QSize panel = inputImageView_->pixmap().size();
  const int px = (W - panel.width()) / 2;
  const int pyBottom = (H - panel.height()) / 2 + 100;
  const QRect panelRect = fromBottomLeft(px, pyBottom, panel.width(), panel.height(), H);
  inputImageView_->setGeometry(panelRect);
  closeBtn_->setGeometry(
      fromBottomLeft(px + panel.width() - 12, pyBottom + panel.height() - 12, 20, 20, H));
  const int ph = panel.height();
  inputField_->setGeometry(fromBottomLeft(25, 27, 450, 45, ph));
  spin_->setGeometry(fromBottomLeft(450, 35, 20, 20, ph));
  errorLabel_->setGeometry(fromBottomLeft(kErrorX, kErrorY, kErrorWidth, kErrorHeight, ph));
}

void QVCastrelWindowController::showWindow() {
  // Always over the whole screen: after a shrink the window manager may
  // still report the tab-sized frame of the animation once the window is
  // hidden, and the window would come back that small.
  layoutForScreen();
  show();
  raise();
  activateWindow();
  inputField_->setFocus();
}

void QVCastrelWindowController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hideWindow();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QVCastrelWindowController::closeEvent(QCloseEvent* event) {
  // Closed from outside (the window manager): the cast ends as with the
  // close button, so no cast is left running behind a window that is gone.
  event->accept();
  hideWindow();
}

void QVCastrelWindowController::start() {
  const std::string number = inputField_->text().trimmed().toStdString();
  if (number.empty()) return;
  spin_->show();
  spin_->startAnimation();
  if (delegate_) delegate_->castrelWindowControllerDidEnterScreenNumber(this, number);
}

void QVCastrelWindowController::showErrorMsg(const QString& text, bool shouldClearInput) {
  errorLabel_->setText(text);
  fitErrorLabel();
  errorLabel_->show();
  spin_->stopAnimation();
  spin_->hide();
  if (shouldClearInput) {
    // Clearing the field would hide the error again; keep it shown.
    const QSignalBlocker block(inputField_);
    inputField_->clear();
  }
}

void QVCastrelWindowController::fitErrorLabel() {
  // The line keeps its right edge under the end of the field; a text longer
  // than its 150 points grows it to the left, up to the field's start, so no
  // message is cut.
  const int ph = inputImageView_->height();
  const QRect base = fromBottomLeft(kErrorX, kErrorY, kErrorWidth, kErrorHeight, ph);
  const int needed = errorLabel_->fontMetrics().horizontalAdvance(errorLabel_->text()) + 4;
  const int width = std::clamp(needed, kErrorWidth, base.right() + 1 - kFieldX);
  errorLabel_->setGeometry(base.right() + 1 - width, base.y(), width, base.height());
}

void QVCastrelWindowController::hideWindow() {
  hide();
  if (delegate_) delegate_->castrelWindowControllerDidCloseWindow(this);
}

void QVCastrelWindowController::closeInputWindow() {
  spin_->stopAnimation();
  spin_->hide();
  inputField_->clear();
  const QRect remembered = geometry();
  const QRect screen = mainScreenFrame();
  const int W = screen.width(), H = screen.height();
  const QRect target = fromBottomLeft(W - kTabWidth, H * 3 / 4, kTabWidth, kTabHeight, H)
                           .translated(screen.topLeft());
  if (!animate_) {
    setGeometry(target);
    finishShrink(remembered);
    return;
  }
  auto* anim = new QPropertyAnimation(this, "geometry", this);
  anim->setDuration(kShrinkMs);
  anim->setStartValue(remembered);
  anim->setEndValue(target);
  QObject::connect(anim, &QPropertyAnimation::finished, this,
                   [this, remembered] { finishShrink(remembered); });
  shrink_ = anim;
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVCastrelWindowController::finishShrink(const QRect& remembered) {
  setWindowOpacity(0);
  hide();
  setWindowOpacity(1);
  setGeometry(remembered);
  if (delegate_) delegate_->castrelWindowControllerDidHideInputWindow(this, true);
}

}  // namespace vx
