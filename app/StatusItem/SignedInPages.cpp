/*
 * Opens pages in the browser, adding a sign-in code to the address when the address qualifies and
 * a code can be had. The fetch blocks, so two of the launch calls do it on the background queue,
 * while the third does it on its caller's thread. A missing code does not stop a page.
 */
#include "app/StatusItem/SignedInPages.h"

#include "foundation/base/Log.h"

namespace vx {

SignedInPages::SignedInPages(WebLinks links, AuthCodeFn authCode, DesktopOpener& opener,
                             DispatchQueue& background)
    : links_(std::move(links)),
      authCode_(std::move(authCode)),
      opener_(opener),
      background_(background) {}

std::string SignedInPages::signedAddress(const std::string& url) {
  // The code is only asked for when it may be used: an address from
  // elsewhere must not even cost a code.
  if (!links_.mayCarrySignInCode(url)) return url;
  std::string code;
  // With no fetcher, a failed request or an empty code, control falls through to the unchanged
  // address.
  if (authCode_ && authCode_(code) == kQVSuccess && !code.empty()) {
    return WebLinks::withQueryItems(url, {{"code", code}});
  }
  return url;
}

void SignedInPages::launchWeb() {
  background_.async([this] { opener_.openURL(signedAddress(links_.userPageURL())); });
}

void SignedInPages::launchURL(const std::optional<std::string>& url) {
  const std::string target = url.value_or(links_.userPageURL());
  if (!WebLinks::isOpenableWebAddress(target)) {
    VXLogInfo("not a web address, not opened");
    return;
  }
  opener_.openURL(signedAddress(target));
}

void SignedInPages::launchUrlWithAutoLogin(
    const std::string& url, std::vector<std::pair<std::string, std::string>> params) {
  background_.async([this, url, params = std::move(params)] {
    if (!WebLinks::isOpenableWebAddress(url)) return;
    std::string code;
    if (links_.mayCarrySignInCode(url) && authCode_ && authCode_(code) == kQVSuccess &&
        !code.empty()) {
      // The code comes first and the caller's items follow in their order: {{"a","1"}} gives code,
      // then a.
      std::vector<std::pair<std::string, std::string>> items{{"code", code}};
      items.insert(items.end(), params.begin(), params.end());
      opener_.openURL(WebLinks::withQueryItems(url, items));
    } else {
      opener_.openURL(url);
    }
  });
}

}  // namespace vx
