/*
 * Builds page addresses of the configured web site, judges which addresses may be opened or carry
 * a sign-in code, and adds, finds and removes query items. Query work is done on the raw text, so
 * untouched items keep their spelling, while QUrl serves only to judge an address. hasQueryItem
 * and withoutQueryItem share one path: queryOf finds the range and forEachQueryItem splits it and
 * compares decoded keys. The single piece of state is home_, settled in the constructor and only
 * read afterwards.
 */
#include "app/StatusItem/WebLinks.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <algorithm>

namespace vx {

namespace {

int defaultPort(const QString& scheme) { return scheme == "https" ? 443 : 80; }

// The query of `url`: from after its "?" up to its "#" (npos: no query).
struct QueryRange {
  size_t begin = std::string_view::npos;
  size_t end = std::string_view::npos;
};

QueryRange queryOf(std::string_view url) {
  const size_t hash = std::min(url.find('#'), url.size());
  const size_t mark = url.substr(0, hash).find('?');
  if (mark == std::string_view::npos) return {};
  return {mark + 1, hash};
}

// Calls `fn(item, keyMatches)` for each "&"-separated item of the query.
template <typename Fn>
void forEachQueryItem(std::string_view query, std::string_view key, Fn fn) {
  size_t start = 0;
  // "<=" lets a last empty item through: "a&" yields "a" and then "". The final item sets start to
  // size + 1, which ends the loop.
  while (start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, amp - start);
    const std::string_view rawKey = item.substr(0, std::min(item.find('='), item.size()));
    // Only the key is decoded, for the comparison; `fn` gets the item as spelled. "c%6Fde=1"
    // therefore matches the key "code".
    const QByteArray decoded = QByteArray::fromPercentEncoding(
        QByteArray(rawKey.data(), static_cast<qsizetype>(rawKey.size())));
    fn(item, std::string_view(decoded.constData(), static_cast<size_t>(decoded.size())) == key);
    start = amp + 1;
  }
}

}  // namespace

WebLinks::WebLinks(std::string homeURL) : home_(std::move(homeURL)) {
  while (!home_.empty() && home_.back() == '/') home_.pop_back();
}

std::string WebLinks::userPageURL() const { return home_ + "/user"; }
std::string WebLinks::helpCenterURL() const { return home_ + "/help/helpCenter.htm"; }
std::string WebLinks::networkDriveSettingsURL() const { return home_ + "/airDiskControl.htm"; }

bool WebLinks::isOpenableWebAddress(std::string_view url) {
  if (url.empty() || url.front() == '-') return false;
  // The bytes are taken as unsigned so that UTF-8 bytes above 0x7f are not negative and caught by
  // the first comparison.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                    QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

bool WebLinks::mayCarrySignInCode(std::string_view url) const {
  if (!isOpenableWebAddress(url)) return false;
  const QUrl target(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                    QUrl::StrictMode);
  const QUrl home(QString::fromStdString(home_), QUrl::StrictMode);
  if (!home.isValid() || home.host().isEmpty()) return false;
  const QString scheme = target.scheme().toLower();
  const QString homeScheme = home.scheme().toLower();
  if (scheme != "https" && scheme != homeScheme) return false;
  // Credentials in the address would make the host part ambiguous to a
  // reader; such an address never gets a code.
  if (!target.userInfo().isEmpty()) return false;
  return target.host().compare(home.host(), Qt::CaseInsensitive) == 0 &&
         target.port(defaultPort(scheme)) == home.port(defaultPort(homeScheme));
}

bool WebLinks::hasQueryItem(std::string_view url, std::string_view key) {
  const QueryRange range = queryOf(url);
  if (range.begin == std::string_view::npos) return false;
  bool found = false;
  forEachQueryItem(url.substr(range.begin, range.end - range.begin), key,
                   [&](std::string_view, bool matches) { found = found || matches; });
  return found;
}

std::string WebLinks::withoutQueryItem(std::string_view url, std::string_view key) {
  const QueryRange range = queryOf(url);
  if (range.begin == std::string_view::npos) return std::string(url);
  std::string kept;
  forEachQueryItem(url.substr(range.begin, range.end - range.begin), key,
                   [&](std::string_view item, bool matches) {
                     if (matches) return;
                     if (!kept.empty()) kept += '&';
                     kept += item;
                   });
  std::string out(url.substr(0, range.begin - 1));
  if (!kept.empty()) out += "?" + kept;
  out += url.substr(range.end);
  return out;
}

std::string WebLinks::encodeComponent(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which each byte becomes three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

std::string WebLinks::withQueryItems(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = url;
  // A fragment stays last: query items go before it.
  std::string fragment;
  if (auto hash = out.find('#'); hash != std::string::npos) {
    fragment = out.substr(hash);
    out.erase(hash);
  }
  // Checked after the fragment is cut off, so a "?" in the fragment does not turn the first
  // separator into "&".
  bool hasQuery = out.find('?') != std::string::npos;
  for (const auto& [key, value] : items) {
    out += hasQuery ? "&" : "?";
    hasQuery = true;
    out += encodeComponent(key) + "=" + encodeComponent(value);
  }
  return out + fragment;
}

}  // namespace vx
