// A proxy saved in the proxy sheet is used by the client's next request:
// the request reaches the local Movari service through a real tinyproxy
// (with and without credentials, the password kept by the store), and the
// "no proxy" rows go back to the environment's settings.
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>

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

  // "No proxy" leaves the environment's settings: the request goes direct.
  saveProxy(w, 0, proxy.port(), /*auth=*/true);
  EXPECT_FALSE(client_->isProxyEnabled());
  EXPECT_FALSE(nextRequestViaProxy());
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
