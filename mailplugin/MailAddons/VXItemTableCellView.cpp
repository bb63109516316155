/*
 * Builds and lays out one table row whose child positions depend only on the row's width and on
 * whether it shows a folder. The two init calls fill the same child widgets, record the kind of
 * row, and then lay out again, because the name's vertical place depends on that kind.
 */
#include "mailplugin/MailAddons/VXItemTableCellView.h"

#include <QLabel>
#include <QPixmap>
#include <QToolButton>

#include "mailplugin/HostRuntime.h"
#include "mailplugin/PluginModels.h"

namespace vx::mail {

namespace {

constexpr int kIconSize = 24;
constexpr int kRemoveWidth = 44;

// An unknown resource or an unreadable image gives a null pixmap, returned before any scaling, and
// the row then shows no icon.
QPixmap resourceImage(const char* name) {
  const std::string path = pathForResource(name);
  QPixmap p;
  if (!path.empty()) p.load(QString::fromStdString(path));
  return p.isNull() ? p
                    : p.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

VXItemTableCellView::VXItemTableCellView(QWidget* parent)
    : QWidget(parent),
      itemTypeImageView_(new QLabel(this)),
      itemNameTextField_(new QLabel(this)),
      itemSizeTextField_(new QLabel(this)),
      removeButton_(new QToolButton(this)) {
  removeButton_->setText("移除");
  removeButton_->setAutoRaise(true);
  QFont small = itemSizeTextField_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  itemSizeTextField_->setFont(small);
  itemSizeTextField_->setStyleSheet("color: #666666;");
  setMinimumHeight(kItemRowHeight);
  layoutFields();
}

// The name starts at 8 + 24 + 8 = 40 and leaves 52 on the right for the button. A row 360 wide
// gives a width of 268, ending at 308, 4 before the button at 312. In rows narrower than 132 the
// width stays at 40.
QRect VXItemTableCellView::nameLayoutFrame(int rowWidth) {
  return QRect(8 + kIconSize + 8, 5,
               std::max(40, rowWidth - (8 + kIconSize + 8) - kRemoveWidth - 8), 18);
}

void VXItemTableCellView::layoutFields() {
  const int w = width();
  itemTypeImageView_->setGeometry(8, (kItemRowHeight - kIconSize) / 2, kIconSize, kIconSize);
  QRect name = nameLayoutFrame(w);
  if (isFolder_) name.translate(0, kFolderNameOffset);
  itemNameTextField_->setGeometry(name);
  itemSizeTextField_->setGeometry(name.x(), 23, name.width(), 16);
  removeButton_->setGeometry(w - kRemoveWidth - 4, (kItemRowHeight - 24) / 2, kRemoveWidth, 24);
}

void VXItemTableCellView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFields();
}

void VXItemTableCellView::initWithFolder(const QVDirInfo& folder) {
  isFolder_ = true;
  folderItem_ = folder;
  itemTypeImageView_->setPixmap(resourceImage("folder.png"));
  itemNameTextField_->setText(QString::fromStdString(folder.dirName));
  itemNameTextField_->setToolTip(QString::fromStdString(folder.dirName));
  itemSizeTextField_->setText(QString());
  layoutFields();
}

// Leaves folderItem_ as an earlier folder row set it, so isFolder() decides which record is
// current.
void VXItemTableCellView::initWithFile(const QVFileInfo& file) {
  isFolder_ = false;
  fileItem_ = file;
  itemTypeImageView_->setPixmap(resourceImage("file.png"));
  const QString name = QString::fromStdString(getFullName(file));
  itemNameTextField_->setText(name);
  itemNameTextField_->setToolTip(name);
  itemSizeTextField_->setText(QString::fromStdString(getFileSize(file)));
  layoutFields();
}

}  // namespace vx::mail
