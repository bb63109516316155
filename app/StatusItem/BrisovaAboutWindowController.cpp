/*
 * Builds the About dialog once, in its constructor, and afterwards only shows it again. The
 * constructor creates the labels and the text browser, routes link clicks to the desktop opener
 * and ends by having the texts filled in. Those are joined into one document, whose headings and
 * link are then formatted by character offset, so the offsets depend on the order in which the
 * texts are joined.
 */
#include "app/StatusItem/BrisovaAboutWindowController.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/StatusItem/DesktopOpener.h"
#include "foundation/base/StringFormat.h"
#include "platform/qt/WindowCloseKeys.h"

namespace vx {

// The opener is kept by reference, so it must outlive the window.
BrisovaAboutWindowController::BrisovaAboutWindowController(std::string version, std::string build,
                                                           std::string agreementURL,
                                                           DesktopOpener& opener, QWidget* parent)
    : QDialog(parent),
      version_(std::move(version)),
      build_(std::move(build)),
      agreementURL_(std::move(agreementURL)),
      opener_(opener) {
  setObjectName("BrisovaAboutWindowController");
  setWindowTitle(QStringLiteral("关于 Brisova"));
  platform::closeOnWindowKeys(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 24, 30, 20);
  layout->setSpacing(10);
  brandTitle_ = new QLabel(this);
  QFont titleFont = brandTitle_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  brandTitle_->setFont(titleFont);
  brandTitle_->setAlignment(Qt::AlignCenter);
  copyright_ = new QLabel(this);
  copyright_->setAlignment(Qt::AlignCenter);
  line_ = new QLabel(this);
  line_->setAlignment(Qt::AlignCenter);
  mainText_ = new QTextBrowser(this);
  // With its own navigation off, the browser keeps showing this text on a click and only reports
  // the address through anchorClicked.
  mainText_->setOpenLinks(false);
  mainText_->setFrameShape(QFrame::NoFrame);
  layout->addWidget(brandTitle_);
  layout->addWidget(copyright_);
  layout->addWidget(line_);
  layout->addWidget(mainText_, 1);
  connect(mainText_, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { opener_.openURL(url.toString().toStdString()); });
  resize(480, 560);
  // Comes last because it fills the widgets created above.
  windowDidLoad();
}

void BrisovaAboutWindowController::windowDidLoad() {
  brandTitle_->setText(
      QString::fromStdString(stringWithFormat("Linux版  v%@ (%@)", version_, build_)));
  copyright_->setText(QString::fromUtf8(kCopyRightText));

  // The separator: a plain line image of exactly 420 x 2.
  QPixmap linePixmap(420, 2);
  linePixmap.fill(QColor(0xd0, 0xd0, 0xd0));
  line_->setPixmap(linePixmap);
  line_->setFixedHeight(2);

  // No background behind the text.
  mainText_->setStyleSheet("QTextBrowser { background: transparent; }");
  mainText_->viewport()->setAutoFillBackground(false);

  const QString about = QString::fromUtf8(kAboutString);
  const QString agreement = QString::fromUtf8(kServiceAgreement);
  const QString thanks = QString::fromUtf8(kSpecialThanksTo);
  QTextDocument* doc = mainText_->document();
  doc->clear();
  QTextCursor cursor(doc);
  // Each "\n" starts a new block but still takes one position, so offsets in the QStrings equal
  // positions in the document.
  cursor.insertText(about + agreement + thanks);

  QTextBlockFormat spacing;
  spacing.setLineHeight(3.0, QTextBlockFormat::LineDistanceHeight);
  // Selecting after the insertion makes the spacing reach every block.
  cursor.select(QTextCursor::Document);
  cursor.mergeBlockFormat(spacing);

  auto select = [doc](qsizetype from, qsizetype length) {
    QTextCursor c(doc);
    c.setPosition(static_cast<int>(from));
    c.setPosition(static_cast<int>(from + length), QTextCursor::KeepAnchor);
    return c;
  };
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  const qsizetype agreementStart = about.size();
  const qsizetype thanksStart = about.size() + agreement.size();
  select(agreementStart, 5).mergeCharFormat(bold);
  // The five characters are the heading "特别感谢：", colon included; a heading of another length needs
  // another count.
  select(thanksStart, 5).mergeCharFormat(bold);

  // The agreement's title, between "《" and "》", links to the full text.
  const qsizetype open = agreement.indexOf(QChar(0x300A));
  const qsizetype close = agreement.indexOf(QChar(0x300B));
  // Skips the link if either mark is missing. In the present text the marks are at 7 and 19, so
  // the link starts 8 characters into the agreement and covers 19 - 7 - 1 = 11, the title without
  // its marks.
  if (open >= 0 && close > open) {
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(QString::fromStdString(agreementURL_));
    link.setForeground(Qt::blue);
    link.setFontUnderline(true);
    select(agreementStart + open + 1, close - open - 1).mergeCharFormat(link);
  }
  // Reading starts at the top.
  mainText_->moveCursor(QTextCursor::Start);
  mainText_->verticalScrollBar()->setValue(0);
}

// A window that is already visible is unaffected by show(), so raising and activating are what
// bring it forward on later requests.
void BrisovaAboutWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

}  // namespace vx
