// Opens the service's web pages already signed in: a one-time sign-in code
// is fetched and added as the query item "code" when the page lies on the
// configured web site (WebLinks::mayCarrySignInCode); any other address
// opens unchanged, and nothing but http/https opens at all.
//
// launchWeb and launchUrlWithAutoLogin fetch the code on `background` and
// return at once; launchURL blocks its caller for the code request.
// `authCode` is the API client's blocking getAuthCode. The opener, the
// queue and whatever `authCode` uses must outlive this object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/WebLinks.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class SignedInPages {
 public:
  using AuthCodeFn = std::function<QVResult(std::string& code)>;

  SignedInPages(WebLinks links, AuthCodeFn authCode, DesktopOpener& opener,
                DispatchQueue& background);

  const WebLinks& links() const { return links_; }

  // The user page, signed in when a code can be had.
  void launchWeb();
  // `url` (the user page when absent) signed in when allowed; a refused
  // address is logged and not opened.
  void launchURL(const std::optional<std::string>& url);
  // The page with the code and the extra items; without a code the page
  // opens alone and the items are dropped.
  void launchUrlWithAutoLogin(const std::string& url,
                              std::vector<std::pair<std::string, std::string>> params);

  // The address launchURL opens for `url` (blocking for the code).
  std::string signedAddress(const std::string& url);

 private:
  WebLinks links_;
  AuthCodeFn authCode_;
  DesktopOpener& opener_;
  DispatchQueue& background_;
};

}  // namespace vx
