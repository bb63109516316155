#include "app/StatusItem/StatusWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx {

StatusWindow::StatusWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("StatusWindow");
  setWindowTitle("VexaDrive");
  iconLabel = new QLabel(this);
  iconLabel->setFixedSize(32, 32);
  stateLabel = new QLabel(this);
  stateLabel->setObjectName("stateLabel");
  stateLabel->setTextFormat(Qt::PlainText);
  stateLabel->setWordWrap(true);
  stateLabel->setMinimumWidth(260);
  menuButton = new QPushButton(QString::fromUtf8(kStatusMenuButton), this);
  menuButton->setObjectName("menuButton");
  noteLabel = new QLabel(QString::fromUtf8(kNoTrayNote), this);
  noteLabel->setObjectName("noteLabel");
  noteLabel->setWordWrap(true);
  noteLabel->setStyleSheet("color: palette(mid);");

  auto* top = new QHBoxLayout;
  top->addWidget(iconLabel, 0, Qt::AlignTop);
  top->addWidget(stateLabel, 1);
  top->addWidget(menuButton, 0, Qt::AlignTop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(noteLabel);
  setMaximumWidth(460);
}

void StatusWindow::setStateIcon(const QIcon& icon) {
  iconLabel->setPixmap(icon.pixmap(32, 32));
  setWindowIcon(icon);
}

void StatusWindow::setStateText(const QString& text) { stateLabel->setText(text); }

void StatusWindow::setMenu(QMenu* menu) { menuButton->setMenu(menu); }

void StatusWindow::closeEvent(QCloseEvent* event) {
  // The user's close (the title bar's button) only minimises: without a
  // tray this window is the only way back to the application. The closes
  // the application itself sends while quitting go through, or the quit
  // would be refused.
  if (!event->spontaneous()) {
    event->accept();
    return;
  }
  event->ignore();
  showMinimized();
}

}  // namespace vx
