// Requests through real proxies started by the fixture: tinyproxy (HTTP) and
// dante-server (SOCKS5), with and without credentials.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sdk/tests/ProxyDaemon.h"
#include "sdk/tests/ServiceFixture.h"

// Checks that client calls really pass through a configured proxy and that bad or absent
// credentials stop them. Each test starts one daemon on a free loopback port, points client_ at it
// with enableProxy, then judges the status of testAPIServerStatus together with what service_
// recorded. kQVLoginRequired counts as success here, because a direct call gets the same answer
// from the service. The fixture owns the daemon, its directory and any system account, and
// teardown removes them in that order.
extern char** environ;

namespace vx::testing {
namespace {

// Runs argv with optional standard input; returns the exit status.
int run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // The child must not keep its own copy of the write end, or its standard input would never reach
  // end of file.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  // The write end is closed before waitpid because a program that reads to end of input, such as
  // chpasswd, would otherwise never exit.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProxyTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/vx-proxy.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // mkdtemp creates the directory with mode 0700, which would shut out a daemon that runs as
    // nobody.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
  }
  void TearDown() override {
    // Ends the daemon and waits for its exit, so nothing still uses the account or the directory
    // when they go.
    daemon_.reset();
    if (!systemUser_.empty()) run({"userdel", systemUser_});
    std::filesystem::remove_all(dir_);
    ServiceFixture::TearDown();
  }

  void startTinyproxy(bool withAuth) {
    port_ = freePort();
    const std::string conf = writeTinyproxyConf(dir_, port_, withAuth);
    daemon_ = std::make_unique<Daemon>();
    // With -d tinyproxy stays in the foreground, so the pid that Daemon holds is the one to end.
    ASSERT_TRUE(daemon_->start({"tinyproxy", "-d", "-c", conf}, port_));
  }

  void startDante(bool withAuth) {
    port_ = freePort();
    std::ofstream conf(dir_ + "/danted.conf");
    conf << "logoutput: stderr\n"
         << "internal: 127.0.0.1 port = " << port_ << "\n"
         << "external: 127.0.0.1\n"
         << "clientmethod: none\n"
         << "socksmethod: " << (withAuth ? "username" : "none") << "\n"
         << "user.privileged: root\nuser.unprivileged: nobody\n"
         << "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
         << "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n";
    // Flushes the text to disk before danted reads it.
    conf.close();
    daemon_ = std::make_unique<Daemon>();
    ASSERT_TRUE(daemon_->start({"danted", "-f", dir_ + "/danted.conf"}, port_));
  }

  // A system account for dante's username method (root only).
  bool makeSystemUser(const std::string& password) {
    systemUser_ = "vxsocks" + std::to_string(::getpid());
    if (run({"useradd", "-M", "-s", "/usr/sbin/nologin", systemUser_}) != 0) {
      // TearDown deletes whatever account is named here, so a name that useradd refused must not
      // stay.
      systemUser_.clear();
      return false;
    }
    // If this fails the name is kept, since the account exists and TearDown still has to delete
    // it.
    return run({"chpasswd"}, systemUser_ + ":" + password + "\n") == 0;
  }

  std::string dir_;
  int port_ = 0;
  std::unique_ptr<Daemon> daemon_;
  std::string systemUser_;
};

TEST_F(ProxyTest, HttpProxyWithoutCredentials) {
  startTinyproxy(false);
  for (int type : {0, 3}) {  // 3 sets no proxy type: the HTTP default applies
    client_->enableProxy(type, "127.0.0.1", port_, "", "");
    service_->clearRequests();
    EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired) << type;
    EXPECT_TRUE(lastRequest().hasHeader("via")) << "the request passed tinyproxy";
  }
  client_->disableProxy();
  service_->clearRequests();
  EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired);
  EXPECT_FALSE(lastRequest().hasHeader("via"));
}

TEST_F(ProxyTest, HttpProxyWithCredentials) {
  startTinyproxy(true);
  client_->enableProxy(0, "127.0.0.1", port_, "vxuser", "vx-proxy-pass");
  EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired);
  EXPECT_TRUE(lastRequest().hasHeader("via"));
  // An empty user name sends no credentials: the proxy refuses with 407.
  client_->enableProxy(0, "127.0.0.1", port_, "", "vx-proxy-pass");
  // Drops the accepted request above, so an empty list proves the refused one never reached the
  // service.
  service_->clearRequests();
  EXPECT_EQ(client_->testAPIServerStatus(), kQVServerUnavailable);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_FALSE(sink_->contains("vx-proxy-pass"));
}

TEST_F(ProxyTest, SocksProxyWithoutCredentials) {
  startDante(false);
  // SOCKS relays the bytes unchanged, so there is no Via header to look for.
  for (int type : {1, 2}) {
    client_->enableProxy(type, "127.0.0.1", port_, "", "");
    EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired) << type;
  }
  // The setting is really used: a proxy that does not listen fails the call.
  daemon_.reset();
  EXPECT_EQ(client_->testAPIServerStatus(), kQVNetworkFailure);
}

TEST_F(ProxyTest, SocksProxyWithCredentials) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "dante's username method checks a system account; creating one needs root";
  }
  ASSERT_TRUE(makeSystemUser("vx-socks-pass"));
  startDante(true);
  client_->enableProxy(2, "127.0.0.1", port_, systemUser_, "vx-socks-pass");
  EXPECT_EQ(client_->testAPIServerStatus(), kQVLoginRequired);
  client_->enableProxy(2, "127.0.0.1", port_, systemUser_, "wrong");
  // A refused SOCKS login surfaces as a network failure, unlike the HTTP proxy's 407, which gives
  // kQVServerUnavailable.
  EXPECT_EQ(client_->testAPIServerStatus(), kQVNetworkFailure);
  client_->enableProxy(2, "127.0.0.1", port_, "", "vx-socks-pass");
  EXPECT_EQ(client_->testAPIServerStatus(), kQVNetworkFailure);
  EXPECT_FALSE(sink_->contains("vx-socks-pass"));
}

}  // namespace
}  // namespace vx::testing
