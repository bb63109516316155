#include "foundation/gui/HyperlinkText.h"

#include <QDesktopServices>
#include <QLabel>

namespace vx {

namespace {

// Marks a label whose click handler is connected, so a second call does not
// open a link twice.
constexpr const char* kLinkHandlerProperty = "vxHyperlinkHandler";

}  // namespace

bool isOpenableLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void HyperlinkText(const QString& text, QLabel* field) {
  if (text.isNull() || field == nullptr) return;
  field->setText(text);
  const QString escaped = text.toHtmlEscaped();
  field->setTextFormat(Qt::RichText);
  field->setText(QStringLiteral("<a href=\"%1\" style=\"color: blue; text-decoration: "
                                "underline;\">%1</a>")
                     .arg(escaped));
  field->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // We open links ourselves so that only web addresses are followed.
  field->setOpenExternalLinks(false);
  if (!field->property(kLinkHandlerProperty).toBool()) {
    field->setProperty(kLinkHandlerProperty, true);
    QObject::connect(field, &QLabel::linkActivated, field, [](const QString& link) {
      const QUrl url(link);
      if (isOpenableLink(url)) QDesktopServices::openUrl(url);
    });
  }
}

}  // namespace vx
