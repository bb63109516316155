#include "app/RootDirMissWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/base/StringFormat.h"

namespace vx {

RootDirMissWindowController::RootDirMissWindowController(const std::string& rootDir,
                                                         UserAlerts& alerts,
                                                         std::function<void(int32_t)> ended,
                                                         QWidget* parent)
    : QDialog(parent), alerts_(alerts), ended_(std::move(ended)) {
  setObjectName("RootDirMissWindowController");
  setWindowTitle("VexaDrive");
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  title_ = new QLabel(QString::fromUtf8(kRootDirMissTitleString), this);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  QFont font = title_->font();
  font.setBold(true);
  title_->setFont(font);
  body_ =
      new QLabel(QString::fromStdString(stringWithFormat(kRootDirMissBodyString, rootDir)), this);
  body_->setTextFormat(Qt::PlainText);
  body_->setWordWrap(true);
  quitButton_ = new QPushButton(QString::fromUtf8("退出"), this);
  relinkButton_ = new QPushButton(QString::fromUtf8("重新登录"), this);
  relinkButton_->setDefault(true);
  connect(quitButton_, &QPushButton::clicked, this, &RootDirMissWindowController::quitClicked);
  connect(relinkButton_, &QPushButton::clicked, this, &RootDirMissWindowController::relinkClicked);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(quitButton_);
  buttons->addWidget(relinkButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addSpacing(8);
  layout->addWidget(body_);
  layout->addLayout(buttons);
  // The panel is exactly as large as its texts and buttons need: wrapped
  // text is as tall as the width it is given, so a panel the user could
  // resize would cut it (and the window manager shows a resize strip).
  body_->setMinimumWidth(460);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void RootDirMissWindowController::endWith(int32_t code) {
  if (ending_) return;
  ending_ = true;
  auto ended = std::move(ended_);
  hide();
  deleteLater();
  if (ended) ended(code);
}

void RootDirMissWindowController::quitClicked() { endWith(0); }

void RootDirMissWindowController::relinkClicked() {
  const int32_t answer =
      alerts_.run({kRelinkConfirmTitleString, kRelinkConfirmBodyString, "确定", "取消"});
  if (answer == 1) endWith(1);
}

void RootDirMissWindowController::closeEvent(QCloseEvent* event) {
  if (ending_) {
    event->accept();
    return;
  }
  // The window stays; the user is asked whether to quit.
  event->ignore();
  if (alerts_.run({kQuitConfirmTitleString, "", "确定", "取消"}) == 1) endWith(0);
}

void RootDirMissWindowController::reject() {
  // Escape asks like the close button.
  if (ending_) return;
  if (alerts_.run({kQuitConfirmTitleString, "", "确定", "取消"}) == 1) endWith(0);
}

}  // namespace vx
