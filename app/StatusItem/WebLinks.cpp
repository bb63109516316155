#include "app/StatusItem/WebLinks.h"

#include <QString>
#include <QUrl>

namespace vx {

namespace {

int defaultPort(const QString& scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

WebLinks::WebLinks(std::string homeURL) : home_(std::move(homeURL)) {
  while (!home_.empty() && home_.back() == '/') home_.pop_back();
}

std::string WebLinks::userPageURL() const { return home_ + "/user"; }
std::string WebLinks::helpCenterURL() const { return home_ + "/help/helpCenter.htm"; }
std::string WebLinks::networkDriveSettingsURL() const { return home_ + "/airDiskControl.htm"; }

bool WebLinks::isOpenableWebAddress(std::string_view url) {
  if (url.empty() || url.front() == '-') return false;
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

std::string WebLinks::encodeComponent(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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
  bool hasQuery = out.find('?') != std::string::npos;
  for (const auto& [key, value] : items) {
    out += hasQuery ? "&" : "?";
    hasQuery = true;
    out += encodeComponent(key) + "=" + encodeComponent(value);
  }
  return out + fragment;
}

}  // namespace vx
