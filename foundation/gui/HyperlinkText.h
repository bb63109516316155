// Turns a label into a clickable link to its own text (the about window's
// web-site line).
//
// GUI thread only. The text is HTML-escaped, so it shows as it is and cannot
// add markup. A click opens the link in the user's browser only when it is
// an http or https address; anything else (file:, javascript:, custom
// schemes) is ignored.
#pragma once

#include <QString>
#include <QUrl>

class QLabel;

namespace vx {

// When both are given (text not null, field not null): the field shows the
// text, blue and underlined, as a link whose target is the text itself, and
// becomes selectable with its link clickable.
void HyperlinkText(const QString& text, QLabel* field);

// Whether a click on the link may open it: absolute http or https URLs with
// a host.
bool isOpenableLink(const QUrl& url);

}  // namespace vx
