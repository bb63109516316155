// A proxy saved in the proxy sheet is used by the client's next request:
// the request reaches the local Movari service through a real tinyproxy
// (with and without credentials, the password kept by the store).
// "不使用代理" goes without any proxy, also not one the environment names;
// "使用系统代理设置" goes through the environment's.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/ViewControllers/Settings/ProxySetting.h"
#include "app/ViewControllers/Settings/tests/SettingsFixture.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"
#include "sdk/tests/ProxyDaemon.h"

namespace vx::testing {
namespace {

// tinyproxy in the foreground, ended by its own pid.
class Tinyproxy {
 public:
  bool start(const std::string& dir, bool withAuth) {
    port_ = freePort();
    return daemon_.start({"tinyproxy", "-d", "-c", writeTinyproxyConf(dir, port_, withAuth)},
                         port_);
  }
  int port() const { return port_; }

 private:
  Daemon daemon_;
  int port_ = 0;
};

// A proxy that only records: every connection made to it is counted with
// its first line ("GET http://...", "CONNECT host:port") and then closed,
// so a request sent through it fails.
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> takeLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string line;
      char c = 0;
      pollfd in{client, POLLIN, 0};
      while (line.size() < 512 && ::poll(&in, 1, 2000) > 0 && ::read(client, &c, 1) == 1 &&
             c != '\r' && c != '\n') {
        line += c;
      }
      {
        // Recorded before the client learns of the close, so the test sees
        // the line once the request has failed.
        std::lock_guard lock(mutex_);
        lines_.push_back(line.empty() ? "(connection)" : line);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sets the proxy variables for the test's length and puts the old ones back.
class ProxyEnvironment {
 public:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  // Only `name` set, to the proxy on `port`; nothing exempt from it.
  void only(const char* name, int port) {
    for (const char* n : kNames) ::unsetenv(n);
    ::setenv(name, ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ProxyThroughTinyproxyTest : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    movari::local::ServiceOptions options;
    service_ = std::make_unique<movari::local::LocalService>(options);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    ServiceConfig config = ServiceConfig::forService(service_->baseURL(), service_->httpsBaseURL());
    config.caFile = service_->caCertPath();
    client_ = std::make_unique<MovariAPIClient>(config);
    client_->setClientType(4);
  }
  void TearDown() override {
    client_.reset();
    if (service_) service_->stop();
    SettingsFixture::TearDown();
  }

  // Saves the proxy through the sheet, as the user does.
  void saveProxy(MainSettingWindowController& w, int mainType, int port, bool auth) {
    w.useProxy();
    ProxyWindowController* sheet = w.proxyWC();
    sheet->proxyMainTypeMatrix->button(mainType)->click();
    sheet->proxyServerIPTextField->setText("127.0.0.1");
    sheet->proxyServerPortTextField->setText(QString::number(port));
    if (sheet->proxyNeedAuthButton->isChecked() != auth) sheet->proxyNeedAuthButton->click();
    sheet->proxyUserNameTextField->setText("vxuser");
    sheet->proxyUserPasswordSecureTextField->setText("vx-proxy-pass");
    sheet->findChild<QPushButton*>("updateButton")->click();
    QApplication::processEvents();
    ASSERT_FALSE(sheet->isVisible());
  }
  // Whether the client's next request went through the proxy.
  bool nextRequestViaProxy() {
    service_->clearRequests();
    (void)client_->testAPIServerStatus();
    auto all = service_->requests();
    return !all.empty() && all.back().hasHeader("via");
  }

  std::unique_ptr<movari::local::LocalService> service_;
  std::unique_ptr<MovariAPIClient> client_;
};

TEST_F(ProxyThroughTinyproxyTest, SavedProxyIsUsedByTheNextRequest) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.start(dir_, /*withAuth=*/true));
  SettingsActions actions = recordingActions();
  actions.updateProxySetting = [this] { applyCurrentUserProxySetting(*store_, *client_); };
  auto& w = openWindow(std::move(actions));
  EXPECT_FALSE(nextRequestViaProxy());

  saveProxy(w, 2, proxy.port(), /*auth=*/true);
  EXPECT_TRUE(nextRequestViaProxy()) << "the request passed tinyproxy with the stored password";
  EXPECT_EQ(client_->proxyName(), "vxuser");

  // Authentication off: no credentials, so the proxy refuses (nothing
  // reaches the service).
  saveProxy(w, 2, proxy.port(), /*auth=*/false);
  service_->clearRequests();
  EXPECT_NE(client_->testAPIServerStatus(), kQVLoginRequired);
  EXPECT_TRUE(service_->requests().empty());

  // "No proxy": the request goes direct.
  saveProxy(w, 0, proxy.port(), /*auth=*/true);
  EXPECT_FALSE(client_->isProxyEnabled());
  EXPECT_FALSE(nextRequestViaProxy());
}

// With a proxy in the environment (each variable libcurl reads, for plain
// and TLS requests), "不使用代理" sends nothing to it and reaches the service
// directly, and "使用系统代理设置" sends the requests to it.
TEST_F(ProxyThroughTinyproxyTest, NoProxyIgnoresTheEnvironmentsProxyAndSystemSettingsUseIt) {
  RecordingProxy proxy;
  ASSERT_GT(proxy.port(), 0);
  ProxyEnvironment env;
  SettingsActions actions = recordingActions();
  actions.updateProxySetting = [this] { applyCurrentUserProxySetting(*store_, *client_); };
  auto& w = openWindow(std::move(actions));
  struct Case {
    const char* variable;
    bool https;
  };
  for (const Case& c :
       {Case{"http_proxy", false}, Case{"https_proxy", true}, Case{"HTTPS_PROXY", true},
        Case{"all_proxy", false}, Case{"ALL_PROXY", true}}) {
    SCOPED_TRACE(std::string(c.variable) + (c.https ? " https" : " http"));
    env.only(c.variable, proxy.port());
    client_->setHttps(c.https);

    saveProxy(w, 0, 8080, /*auth=*/false);
    service_->clearRequests();
    (void)client_->testAPIServerStatus();
    EXPECT_EQ(proxy.takeLines(), std::vector<std::string>{}) << "nothing reaches the proxy";
    ASSERT_EQ(service_->requests().size(), 1u) << "the service is reached directly";
    EXPECT_FALSE(service_->requests().back().hasHeader("via"));

    saveProxy(w, 1, 8080, /*auth=*/false);
    service_->clearRequests();
    EXPECT_NE(client_->testAPIServerStatus(), kQVSuccess) << "the proxy only records";
    const auto lines = proxy.takeLines();
    ASSERT_FALSE(lines.empty()) << "the request went to the environment's proxy";
    // A TLS request asks the proxy for a tunnel; a plain one names the
    // service's whole address.
    const std::string asked = c.https ? "CONNECT 127.0.0.1:" : " http://127.0.0.1:";
    EXPECT_NE(lines.front().find(asked), std::string::npos) << lines.front();
    EXPECT_TRUE(service_->requests().empty());
  }
}

TEST_F(ProxyThroughTinyproxyTest, UnusableHandSetProxyFallsBackToTheSystemSettings) {
  UserSettingInfo s;
  s.proxyMainType = 2;
  s.ip = "127.0.0.1";
  for (int64_t port : {int64_t{-1}, int64_t{70000}}) {
    client_->enableProxy(0, "127.0.0.1", 1, "", "");
    s.port = port;
    applyProxySetting(s, *client_);
    EXPECT_FALSE(client_->isProxyEnabled()) << port;
  }
  s.port = 3128;
  s.ip = "";
  applyProxySetting(s, *client_);
  EXPECT_FALSE(client_->isProxyEnabled());
  s.ip = "proxy.example";
  s.proxyType = 1;
  applyProxySetting(s, *client_);
  EXPECT_TRUE(client_->isProxyEnabled());
  EXPECT_EQ(client_->proxyType(), 2) << "SOCKS5";
  EXPECT_EQ(client_->proxyName(), "") << "no credentials without authentication";
}

}  // namespace
}  // namespace vx::testing
