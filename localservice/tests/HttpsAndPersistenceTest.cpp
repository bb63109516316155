// The HTTPS listener with the generated CA, and a data dir that survives a
// restart.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using testing::TempDir;
using testing::TestClient;

// Checks the service over TLS and across a restart. The TLS tests let a service write its
// certificates, then connect with its CA file or read the PEM files from the data directory. The
// restart test runs two service objects one after the other on the same directory and compares
// what the second knows with what the first handed out. readFile() supplies the CA bytes for that
// comparison and gives an empty string when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HttpsTest, LegacyCommandOverTLSVerifiedWithTheGeneratedCA) {
  LocalService service;
  ASSERT_TRUE(service.start()) << service.lastError();
  ASSERT_GT(service.httpsPort(), 0);
  service.addAccount("alice", "pw");
  const std::string token = TestClient(service).signIn("alice", "pw").access;

  const TestClient tls(service, /*https=*/true);
  const auto reply = tls.legacy(1600, 0, token);
  ASSERT_FALSE(reply.transportError);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.json().contains("msg"));
  // The record of the latest request shows that it really came in over TLS and not through the
  // plain port, where the sign-in may go.
  EXPECT_EQ(service.requests().back().scheme, "https");

  // The name "localhost" is in the certificate too.
  httplib::Client byName("https://localhost:" + std::to_string(service.httpsPort()));
  byName.set_ca_cert_path(service.caCertPath().c_str());
  byName.enable_server_certificate_verification(true);
  auto res = byName.Post("/clouddrive", {{"t", "7"}}, httplib::Params{{"c", "{}"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  // Without the CA the certificate is refused.
  httplib::Client untrusted(service.httpsBaseURL());
  untrusted.set_ca_cert_path("/nonexistent.pem");
  untrusted.enable_server_certificate_verification(true);
  // The result converts to false only when no HTTP response arrived, so an error status would not
  // satisfy this check.
  EXPECT_FALSE(untrusted.Post("/clouddrive", {{"t", "7"}}, httplib::Params{}));

  const auto env = service.environment();
  EXPECT_EQ(env.at("MOVARI_SERVICE_URL"), service.baseURL());
  EXPECT_EQ(env.at("MOVARI_SERVICE_HTTPS_URL"), service.httpsBaseURL());
  EXPECT_EQ(env.at("MOVARI_CA_FILE"), service.caCertPath());
  EXPECT_EQ(env.count("MOVARI_CLIENT_SECRET"), 0u);
}

TEST(HttpsTest, CertificateNamesLoopbackAndKeysArePrivate) {
  TempDir dir;
  ServiceOptions o;
  o.dataDir = dir.path();
  LocalService service(o);
  ASSERT_TRUE(service.start()) << service.lastError();
  const std::string tls = dir.path() + "/tls";
  FILE* f = fopen((tls + "/server.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert, "::1", 0), 1);
  // The function returns 0 for a mismatch and a negative number for an internal error, hence the
  // test for anything but 1.
  EXPECT_NE(X509_check_host(cert, "example.org", 0, 0, nullptr), 1);
  X509_free(cert);
  for (const char* key : {"/ca-key.pem", "/server-key.pem"}) {
    struct stat st {};
    ASSERT_EQ(stat((tls + key).c_str(), &st), 0);
    // st_mode also holds the file type, so a regular file reads 0100600. The mask leaves the
    // permission bits: read and write for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
}

TEST(PersistenceTest, AccountsTokensAndCASurviveARestart) {
  TempDir dir;
  ServiceOptions o;
  o.dataDir = dir.path();
  std::string refresh, access, ca;
  int64_t id = 0;
  {
    // The inner scope destroys the first service before the second one opens the same directory.
    // Only the strings and the identifier declared outside are carried over.
    LocalService first(o);
    ASSERT_TRUE(first.start()) << first.lastError();
    id = first.addAccount("alice", "pw", {.displayName = "Alice"});
    ASSERT_NE(id, 0);
    const auto t = TestClient(first).signIn("alice", "pw");
    access = t.access;
    refresh = t.refresh;
    ca = readFile(first.caCertPath());
    first.stop();
  }
  LocalService second(o);
  ASSERT_TRUE(second.start()) << second.lastError();
  const TestClient c(second);
  EXPECT_EQ(second.accountID("alice"), id);
  EXPECT_EQ(second.addAccount("alice", "other"), 0);  // the name is still taken
  EXPECT_EQ(readFile(second.caCertPath()), ca);
  // The old access token still works, and the refresh token rotates.
  EXPECT_FALSE(c.legacy(1600, 0, access).hasHeader("e"));
  const auto refreshed = c.refreshGrant(refresh);
  EXPECT_EQ(refreshed.error(), 0);
  EXPECT_FALSE(TestClient(second).signIn("alice", "pw").access.empty());
  // The refused addAccount() above must not have changed the stored password, so "pw" signs in and
  // "other" does not.
  EXPECT_TRUE(TestClient(second).signIn("alice", "other").access.empty());
}

TEST(PersistenceTest, StartFailsCleanlyOnABusyPort) {
  LocalService first;
  ASSERT_TRUE(first.start());
  ServiceOptions o;
  // The first service is still running and holds this port, so the second cannot bind it. It has
  // to report that through start() and lastError() and must not count as running.
  o.httpPort = first.httpPort();
  LocalService second(o);
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.isRunning());
  EXPECT_FALSE(second.lastError().empty());
}

}  // namespace
}  // namespace movari::local
