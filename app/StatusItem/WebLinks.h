// Addresses of the service's web site and the rules for opening them.
//
// A one-time sign-in code is a credential: it is only ever added to an
// address on the configured web site itself (same host and port, scheme
// https or the site's own), never to an address that reached us from a
// message or a notification and points elsewhere. Only http and https
// addresses are ever handed to the desktop, and never one that could be
// read as an option by a program ("-..."). Pure value type; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

class WebLinks {
 public:
  // `homeURL` is the web site's address ("https://web.example" or with a
  // trailing "/", which is dropped).
  explicit WebLinks(std::string homeURL);

  const std::string& homeURL() const { return home_; }
  std::string userPageURL() const;              // home + "/user"
  std::string helpCenterURL() const;            // home + "/help/helpCenter.htm"
  std::string networkDriveSettingsURL() const;  // home + "/airDiskControl.htm"

  // True for a well-formed absolute http or https address (scheme in any
  // case) with a host, no blank or control character, not starting with "-".
  static bool isOpenableWebAddress(std::string_view url);

  // True when a sign-in code may be added to `url`: it is openable, its
  // host and port equal the web site's, and its scheme is https or the web
  // site's own scheme.
  bool mayCarrySignInCode(std::string_view url) const;

  // `url` with "key=value" appended to its query ("?" or "&"), both
  // percent-encoded as query components, so a value never adds a key.
  static std::string withQueryItems(const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& items);

  // True when the query of `url` holds an item whose key, percent-decoded,
  // is `key`.
  static bool hasQueryItem(std::string_view url, std::string_view key);

  // `url` without every query item whose key, percent-decoded, is `key`;
  // the other items keep their order and spelling, the fragment stays, and
  // a query left empty loses its "?".
  static std::string withoutQueryItem(std::string_view url, std::string_view key);

  // Percent-encodes one path segment or query component: every byte but
  // letters, digits and "-._~" becomes %XX (so "/", "?", "#", "&" and "%"
  // in a name stay inside it).
  static std::string encodeComponent(std::string_view text);

 private:
  std::string home_;
};

}  // namespace vx
