/*
 * Checks how a label is turned into a link and which clicks reach the desktop's URL opener. Clicks
 * are simulated by emitting the label's signal, and a recorder registered as URL handler collects
 * what would have been opened.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QObject>
#include <QStringList>

#include "foundation/gui/HyperlinkText.h"
#include "foundation/gui/tests/GuiTestApp.h"

// Stands in for the browser: records every URL the desktop is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  // Qt invokes the handler by its slot name, so this name must match the string given to
  // setUrlHandler().
  void open(const QUrl& url) { opened << url.toString(); }
};

TEST(HyperlinkText, LabelShowsTheTextAsALinkToItself) {
  vx::test::guiApp();
  QLabel label;
  // The & and the angle brackets are there to be escaped, both in the target and in the shown
  // text.
  const QString address = "https://www.movari.example/a?b=1&c=<x>";
  vx::HyperlinkText(address, &label);
  EXPECT_EQ(label.textFormat(), Qt::RichText);
  EXPECT_TRUE(label.text().contains("href=\"https://www.movari.example/a?b=1&amp;c=&lt;x&gt;\""))
      << label.text().toStdString();
  EXPECT_TRUE(label.text().contains("color: blue"));
  EXPECT_TRUE(label.text().contains("underline"));
  EXPECT_FALSE(label.text().contains("<x>"));  // escaped, no markup of its own
  EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(label.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

TEST(HyperlinkText, AbsentTextOrFieldChangesNothing) {
  vx::test::guiApp();
  QLabel label("before");
  vx::HyperlinkText(QString(), &label);
  EXPECT_EQ(label.text(), "before");
  // Still the QLabel default, because the function returns before it touches the format.
  EXPECT_EQ(label.textFormat(), Qt::AutoText);
  vx::HyperlinkText("https://x.example", nullptr);  // must not crash
}

TEST(HyperlinkText, ClickOpensOnlyWebAddressesAndOnlyOnce) {
  vx::test::guiApp();
  UrlRecorder recorder;
  for (const char* scheme : {"http", "https", "file", "javascript", "smb"}) {
    // The refused schemes are registered too, so wrongly opening one would be recorded instead of
    // starting a program.
    QDesktopServices::setUrlHandler(scheme, &recorder, "open");
  }
  QLabel label;
  vx::HyperlinkText("https://www.movari.example", &label);
  // The property set on the label by the first call stops a second connection, which would record
  // the address twice.
  vx::HyperlinkText("https://www.movari.example", &label);  // twice: still one handler
  emit label.linkActivated("https://www.movari.example");
  emit label.linkActivated("file:///etc/passwd");
  emit label.linkActivated("javascript:alert(1)");
  emit label.linkActivated("smb://host/share");
  for (const char* scheme : {"http", "https", "file", "javascript", "smb"}) {
    // The handlers point at the local recorder, so they are removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(scheme);
  }
  EXPECT_EQ(recorder.opened, QStringList{"https://www.movari.example"});

  // Scheme case does not matter; the next two fail for want of a host and of a scheme.
  EXPECT_TRUE(vx::isOpenableLink(QUrl("HTTP://h.example/x")));
  EXPECT_FALSE(vx::isOpenableLink(QUrl("https:///nohost")));
  EXPECT_FALSE(vx::isOpenableLink(QUrl("relative/path")));
}

#include "HyperlinkTextTest.moc"
