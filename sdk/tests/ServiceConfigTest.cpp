// Configuration from MOVARI_* variables: every base keeps the scheme it is
// given, the identity defaults to the built-in values, nothing secret is
// described.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "sdk/ServiceConfig.h"

namespace vx {
namespace {

// Environment variables are process-wide and may come from the shell or from the other test here,
// so they are cleared before the configuration is read.
TEST(ServiceConfigTest, DefaultsPointAtTheLocalService) {
  for (const char* v :
       {"MOVARI_SERVICE_URL", "MOVARI_SERVICE_HTTPS_URL", "MOVARI_API_URL", "MOVARI_OAUTH_URL",
        "MOVARI_CLIENT_ID", "MOVARI_CLIENT_SECRET", "MOVARI_CA_FILE"})
    ::unsetenv(v);
  ServiceConfig c = ServiceConfig::fromEnvironment();
  EXPECT_EQ(c.apiURL, "http://127.0.0.1:8080/clouddrive");
  EXPECT_EQ(c.apiHTTPSURL, "https://127.0.0.1:4430/clouddrive");
  EXPECT_EQ(c.openAPIBaseURL, "http://127.0.0.1:8080/api/");
  EXPECT_EQ(c.oauthBaseURL, "http://127.0.0.1:8080/oauth/");
  EXPECT_EQ(c.pushURL, "http://127.0.0.1:8080/sub");
  EXPECT_EQ(c.clientID, kDefaultOAuthClientID);
  EXPECT_EQ(c.clientSecret, kDefaultOAuthClientSecret);
  EXPECT_TRUE(c.caFile.empty());
}

// The values set here stay in the process afterwards, so a test that expects defaults has to unset
// them first.
TEST(ServiceConfigTest, EveryBaseTakesItsSchemeFromTheEnvironment) {
  ::setenv("MOVARI_SERVICE_URL", "https://svc.example:8443/", 1);
  ::setenv("MOVARI_SERVICE_HTTPS_URL", "https://svc.example:4430", 1);
  ::setenv("MOVARI_OAUTH_URL", "https://auth.example/oauth/", 1);
  ::setenv("MOVARI_CLIENT_ID", "id-from-env", 1);
  ::setenv("MOVARI_CLIENT_SECRET", "secret-from-env", 1);
  ::setenv("MOVARI_CA_FILE", "/etc/movari/ca.pem", 1);
  ServiceConfig c = ServiceConfig::fromEnvironment();
  // The service URL ends in a slash but the result has no double slash; the HTTPS base, given
  // without one, yields the same form.
  EXPECT_EQ(c.apiURL, "https://svc.example:8443/clouddrive");
  EXPECT_EQ(c.openAPIBaseURL, "https://svc.example:8443/api/");
  EXPECT_EQ(c.shareBaseURL, "https://svc.example:8443/share/");
  // The OAuth base comes from its own variable, so it may live on another host than the bases
  // derived from the service URL.
  EXPECT_EQ(c.oauthBaseURL, "https://auth.example/oauth/");
  EXPECT_EQ(c.apiHTTPSURL, "https://svc.example:4430/clouddrive");
  EXPECT_EQ(c.clientID, "id-from-env");
  EXPECT_EQ(c.clientSecret, "secret-from-env");
  EXPECT_EQ(c.caFile, "/etc/movari/ca.pem");
  const std::string d = c.describe();
  // Neither the secret nor the client identifier may appear in the description. The last check
  // makes sure it still carries real content, since an empty text would pass the first two.
  EXPECT_EQ(d.find("secret-from-env"), std::string::npos);
  EXPECT_EQ(d.find("id-from-env"), std::string::npos);
  EXPECT_NE(d.find("https://auth.example/oauth/"), std::string::npos);
}

}  // namespace
}  // namespace vx
