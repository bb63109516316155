// Opening web pages: which addresses open at all, which get the one-time
// sign-in code, and how the code and extra items join the address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/SignedInPages.h"
#include "app/StatusItem/WebLinks.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

// The two columns are separate answers: a row with `opens` true and `getsCode` false is a page
// that still opens, only without the code. No row carries the code without opening.
TEST(WebLinksTest, OnlyWebAddressesOpenAndOnlyTheSiteGetsTheCode) {
  // The configured address ends in a slash, yet the page addresses below have just one before
  // their path.
  const WebLinks links("https://web.movari.test/");
  EXPECT_EQ(links.userPageURL(), "https://web.movari.test/user");
  EXPECT_EQ(links.helpCenterURL(), "https://web.movari.test/help/helpCenter.htm");
  struct Case {
    const char* url;
    bool opens;
    bool getsCode;
  };
  // For the code, scheme, host and port must all match the site and no user info may be present.
  // Letter case in scheme and host does not count, and an explicit 443 equals the https default.
  // The host must match as a whole: `web.movari.test.evil.test` starts with the site's name and
  // `?web.movari.test` merely contains it, so neither qualifies.
  const Case cases[] = {
      {"https://web.movari.test/user", true, true},
      {"HTTPS://WEB.movari.test/msg?id=3", true, true},
      {"https://web.movari.test:443/a", true, true},
      {"http://web.movari.test/user", true, false},        // downgraded scheme
      {"https://web.movari.test:8443/user", true, false},  // other port
      {"https://evil.test/?web.movari.test", true, false},
      {"https://web.movari.test.evil.test/", true, false},
      {"https://web.movari.test@evil.test/", true, false},  // user info, other host
      {"https://x@web.movari.test/", true, false},          // credentials in the address
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"-https://web.movari.test/", false, false},
      {"--help", false, false},
      {"https://web.movari.test/a b", false, false},
      {"https:///nohost", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebLinks::isOpenableWebAddress(c.url), c.opens) << c.url;
    EXPECT_EQ(links.mayCarrySignInCode(c.url), c.getsCode) << c.url;
  }
  // A site configured on plain http keeps its own scheme.
  const WebLinks plain("http://127.0.0.1:8080");
  // The code follows the configured site and does not insist on https. The port still counts: 8080
  // matches and 8081 does not.
  EXPECT_TRUE(plain.mayCarrySignInCode("http://127.0.0.1:8080/user"));
  EXPECT_FALSE(plain.mayCarrySignInCode("http://127.0.0.1:8081/user"));
}

TEST(WebLinksTest, QueryItemsAreEncodedAndKeepTheFragmentLast) {
  // Encoding the value keeps its own `&`, `=` and `#` from being read as separators, so `a&b=c#d`
  // stays one item.
  EXPECT_EQ(WebLinks::withQueryItems("https://w/u", {{"code", "a&b=c#d"}}),
            "https://w/u?code=a%26b%3Dc%23d");
  // With `x=1` already there, new items join with `&` instead of `?`, in the order given, and go
  // in before `#top`. Placed after it they would belong to the fragment.
  EXPECT_EQ(WebLinks::withQueryItems("https://w/u?x=1#top", {{"code", "C"}, {"op", "set"}}),
            "https://w/u?x=1&code=C&op=set#top");
  // The encoding works on UTF-8 bytes, so one Chinese character becomes three escapes. A space
  // becomes `%20`, not `+`.
  EXPECT_EQ(WebLinks::encodeComponent("我 a/b?c"), "%E6%88%91%20a%2Fb%3Fc");
}

TEST(WebLinksTest, TheSignInCodeIsFoundAndTakenOutWhateverItsPlace) {
  struct Case {
    const char* url;
    bool hasCode;
    const char* without;
  };
  // Keys are compared whole and after decoding: `co%64e` is `code` because `%64` is `d`, while
  // `mycode` and `codes` stay. Repeated codes all go, and the `?` goes with the last item. Items
  // that stay keep their spelling, as `op=a%20b` shows.
  const Case cases[] = {
      {"https://w/u?code=C", true, "https://w/u"},
      {"https://w/u?code=C&share=true", true, "https://w/u?share=true"},
      {"https://w/u?x=1&code=C&op=a%20b#top", true, "https://w/u?x=1&op=a%20b#top"},
      {"https://w/u?code=A&code=B", true, "https://w/u"},
      {"https://w/u?co%64e=C&x=1", true, "https://w/u?x=1"},  // an encoded key
      {"https://w/u?code", true, "https://w/u"},
      {"https://w/u?x=code&mycode=1&codes=2", false, "https://w/u?x=code&mycode=1&codes=2"},
      {"https://w/u#?code=C", false, "https://w/u#?code=C"},  // in the fragment
      {"https://w/code?x=1", false, "https://w/code?x=1"},
      {"https://w/u", false, "https://w/u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebLinks::hasQueryItem(c.url, "code"), c.hasCode) << c.url;
    EXPECT_EQ(WebLinks::withoutQueryItem(c.url, "code"), c.without) << c.url;
  }
}

class SignedInPagesTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    signIn();
  }
  // The client's web site is the local service's.
  WebLinks links() const { return WebLinks(service_->baseURL() + "/"); }
  // Passes the client's result through unchanged and counts the attempt first, so failed requests
  // count too. The function captures the fixture and must not outlive it.
  SignedInPages::AuthCodeFn countingCode() {
    return [this](std::string& code) {
      ++codeRequests_;
      return client_->getAuthCode(code);
    };
  }
  // Atomic because a page may ask for its code on the background queue while the test thread reads
  // the count.
  std::atomic<int> codeRequests_{0};
  RecordingDesktopOpener opener_;
  // Declared last and so destroyed first, while the opener and the counter that queued work may
  // use still exist.
  SerialQueue background_{"test.background"};
};

// Returns the value still encoded, up to the next `&` or the end of the text; for `code` in
// `/user?code=AB&x=1` that is `AB`. An absent key and an empty value both give "". The search is
// plain text, so the key must not also be the tail of an earlier key.
std::string queryValue(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return {};
  const auto end = url.find('&', at);
  return url.substr(at + key.size() + 1,
                    end == std::string::npos ? end : end - at - key.size() - 1);
}

TEST_F(SignedInPagesTest, CodeGoesOnlyToTheSiteAndOnlyWebAddressesOpen) {
  SignedInPages pages(links(), countingCode(), opener_, background_);
  const std::string site = service_->baseURL();

  pages.launchURL(std::nullopt);  // the user page, signed in
  pages.launchURL(site + "/msg.htm?id=7");
  pages.launchURL("https://elsewhere.test/offer");  // a message's link to another site
  pages.launchURL("HTTP://ELSEWHERE.test/x");
  pages.launchURL("file:///home/alice/.ssh/id_rsa");
  pages.launchURL("-oProxyCommand=x");
  auto calls = opener_.calls();
  // Six launches leave four records: the `file:` address and the one starting with a dash never
  // reach the opener. Stopping here on a mismatch keeps the indexing below in range.
  ASSERT_EQ(calls.size(), 4u);
  // `rfind` from position 0 is a starts-with test; the code differs from run to run, so only its
  // presence is checked.
  EXPECT_EQ(calls[0].rfind("url " + site + "/user?code=", 0), 0u) << calls[0];
  EXPECT_FALSE(queryValue(calls[0], "code").empty());
  EXPECT_EQ(calls[1].rfind("url " + site + "/msg.htm?id=7&code=", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2], "url https://elsewhere.test/offer");
  EXPECT_EQ(calls[3], "url HTTP://ELSEWHERE.test/x");
  // No code was even asked for the foreign pages.
  EXPECT_EQ(codeRequests_.load(), 2);
}

TEST_F(SignedInPagesTest, WithoutACodeThePageOpensPlainAndExtraItemsAreDropped) {
  SignedInPages pages(links(), countingCode(), opener_, background_);
  const std::string page = service_->baseURL() + "/airDiskControl.htm";
  pages.launchUrlWithAutoLogin(page, {{"operation", "setPassword"}});
  pages.launchWeb();
  // Waits until the queued page has been opened; reading the calls earlier could miss it.
  ASSERT_TRUE(background_.sync([] {}));
  auto calls = opener_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("?code="), std::string::npos);
  EXPECT_NE(calls[0].find("&operation=setPassword"), std::string::npos);
  EXPECT_NE(calls[1].find("/user?code="), std::string::npos);

  opener_.clear();
  client_->clean();  // signed out: no token, no code
  pages.launchUrlWithAutoLogin(page, {{"operation", "setPassword"}});
  pages.launchURL(std::nullopt);
  ASSERT_TRUE(background_.sync([] {}));
  // launchURL runs on this thread while the other page opens on the
  // background queue: the two may arrive in either order.
  calls = opener_.calls();
  // Sorting both lists drops the order but still catches a missing, extra or repeated page.
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> expected{"url " + service_->baseURL() + "/user", "url " + page};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace vx::testing
