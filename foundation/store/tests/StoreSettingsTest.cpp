// Global and user settings, accounts, sign-in and log-out, secrets, failure
// handling and concurrent callers.
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/tests/StoreTestSupport.h"

namespace vx {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, GlobalSettingTextsReadAsFlagsAndIdentifiers) {
  struct Case {
    const char* text;
    bool flag;
  } flags[] = {{"1", true},    {"01", true},  {"+1", true}, {" 7", true},  {"yes", true},
               {"true", true}, {"0", false},  {"", false},  {"no", false}, {"false", false},
               {"x1", false},  {"-0", false}, {"T", true},  {"00", false}};
  for (const auto& c : flags) {
    store_->setGlobalSetting("isLanSync", c.text);
    GlobalSettingInfo g;
    g.isLanSync = !c.flag;
    store_->getGlobalSettingInfo(g);
    EXPECT_EQ(g.isLanSync, c.flag) << "'" << c.text << "'";
  }
  struct Id {
    const char* text;
    int64_t id;
  } ids[] = {{"42abc", 42}, {"abc", 0}, {"  -5", -5}, {"99999999999999999999", INT64_MAX}};
  for (const auto& c : ids) {
    store_->setGlobalSetting("curUserID", c.text);
    GlobalSettingInfo g;
    store_->getGlobalSettingInfo(g);
    EXPECT_EQ(g.curUserID, c.id) << c.text;
  }
  // A key without a row is never created.
  store_->setGlobalSetting("noSuchKey", "v");
  std::string value = "kept";
  EXPECT_EQ(store_->getGlobalSetting("noSuchKey", value), kQVNotFound);
  EXPECT_EQ(value, "kept");
}

TEST_F(StoreTest, NewStoreGlobalSettingsAndUnknownRowsKeepFields) {
  GlobalSettingInfo g;
  g.computerName = "x";
  store_->getGlobalSettingInfo(g);
  EXPECT_EQ(g.curUserID, 0);
  EXPECT_TRUE(g.isAutoRun);
  EXPECT_TRUE(g.isDesktopNotify);
  EXPECT_FALSE(g.isHttpsProtection);
  EXPECT_FALSE(g.isLanSync);
  EXPECT_EQ(g.computerName, "");
}

TEST_F(StoreTest, RecentFilesSplitAtLineFeeds) {
  std::vector<std::string> files{"stale"};
  EXPECT_EQ(store_->getRecentlyFiles(files), kQVNotFound);  // no account row yet
  EXPECT_TRUE(files.empty());
  store_->setRecentlyFiles("/r/a");  // changes nothing without the row
  exec("insert into nd_users (user_id, name) values (?, ?)", {kUser, "me"});
  EXPECT_EQ(store_->getRecentlyFiles(files), kQVSuccess);
  EXPECT_TRUE(files.empty());  // NULL column
  struct Case {
    std::string text;
    std::vector<std::string> list;
  } cases[] = {{"/r/a\n/r/b", {"/r/a", "/r/b"}},
               {"/r/a\n\n/r/b", {"/r/a", "", "/r/b"}},
               {"", {""}},
               {"/r/a\n", {"/r/a", ""}}};
  for (const auto& c : cases) {
    store_->setRecentlyFiles(c.text);
    EXPECT_EQ(store_->getRecentlyFiles(files), kQVSuccess);
    EXPECT_EQ(files, c.list) << c.text;
  }
}

TEST_F(StoreTest, UserSettingsRowIsWrittenOnceAndReadWhole) {
  UserSettingInfo s;
  s.userID = kUser;
  s.name = "alice";
  s.rootDir = "/r/";
  s.proxyMainType = 2;
  s.ip = "10.0.0.1";
  s.port = 3128;
  s.isNeedAuth = true;
  s.proxyName = "pu";
  s.proxyPassword = "secret-proxy";
  s.maxDownloadSpeed = 70;
  s.sambaStatus = 1;
  store_->setUserSettingInfo(s);
  s.name = "alice2";
  store_->setUserSettingInfo(s);
  EXPECT_EQ(count("select count(*) from nd_user_setting_info where user_id = ?", {kUser}), 1);
  UserSettingInfo r;
  r.userID = kUser;
  store_->getUserSettingInfo(r);
  EXPECT_EQ(r.name, "alice2");
  EXPECT_EQ(r.port, 3128);
  EXPECT_TRUE(r.isNeedAuth);
  EXPECT_EQ(r.proxyPassword, "secret-proxy");
  EXPECT_EQ(r.maxDownloadSpeed, 70);
  EXPECT_EQ(r.maxUploadSpeed, 10);
  EXPECT_EQ(r.sambaStatus, 1);

  std::vector<std::string> names{"x"};
  store_->getAllUserName(names);
  store_->getAllUserName(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "alice2", "alice2"}));

  // No signed-in account: the record stays untouched.
  UserSettingInfo cur;
  EXPECT_EQ(store_->loadCurUserSettingInfo(cur), kQVNoCurrentUser);
  EXPECT_EQ(cur.userID, 0);
  store_->setGlobalSetting("curUserID", "99");
  EXPECT_EQ(store_->loadCurUserSettingInfo(cur), kQVSuccess);
  EXPECT_EQ(cur.userID, 99);
  EXPECT_EQ(cur.port, 8080);
  // A refused identifier changes nothing.
  UserSettingInfo none;
  store_->setUserSettingInfo(none);
  EXPECT_EQ(count("select count(*) from nd_user_setting_info"), 1);
}

UserSettingInfo settingsFor(int64_t id, const std::string& name) {
  UserSettingInfo s;
  s.userID = id;
  s.name = name;
  s.rootDir = "/r/";
  return s;
}

// Signs the tokens in and gives account `user` a proxy password.
void storeSecrets(DBAccessor& store, int64_t user, const std::string& access,
                  const std::string& refresh, const std::string& proxy) {
  store.refreshAccessToken(access, refresh);
  UserSettingInfo s = settingsFor(user, "me");
  s.proxyPassword = proxy;
  store.setUserSettingInfo(s);
}

// What a store is expected to give back; nullptr: not looked at.
struct Secrets {
  const char* access;
  const char* refresh;
  const char* proxy;
};

void expectSecrets(DBAccessor& store, int64_t user, const Secrets& want) {
  const std::pair<const char*, const char*> tokens[] = {{"accessToken", want.access},
                                                        {"refreshToken", want.refresh}};
  for (const auto& [key, value] : tokens) {
    if (!value) continue;
    std::string token = "stale";
    EXPECT_EQ(store.getGlobalSetting(key, token), kQVSuccess) << key;
    EXPECT_EQ(token, value) << key;
  }
  if (!want.proxy) return;
  UserSettingInfo r;
  r.userID = user;
  store.getUserSettingInfo(r);
  EXPECT_EQ(r.proxyPassword, want.proxy);
}

// Writes secrets in the clear where an older version kept them: the values
// of the token rows in `tokens` and account `user`'s proxy password.
void writePlainSecrets(DBAccessor& store, int64_t user,
                       const std::vector<std::pair<std::string, std::string>>& tokens,
                       const std::string& proxy) {
  store.setUserSettingInfo(settingsFor(user, "me"));
  store.inDatabase([&](SqlConnection& db) {
    for (const auto& [key, value] : tokens)
      store.updateDB(db, "update nd_global_setting set value = ? where key = ?", {value, key});
    store.updateDB(db, "update nd_user_setting_info set proxy_password = ?", {proxy});
  });
}

// The first column of every row `sql` selects in the file, as text.
std::vector<std::string> textsIn(DBAccessor& store, const std::string& sql) {
  std::vector<std::string> out;
  store.inDatabase([&](SqlConnection& db) {
    if (auto c = store.queryDB(db, sql))
      while (c->next()) out.push_back(c->textAt(0));
  });
  return out;
}

TEST_F(StoreTest, SignInReplacesOrKeepsSettingsAndClearsTheIndex) {
  addDir(3, "/r/a/");
  addFile(4, "/r/a/f");
  addChunk(4, 1, 40);
  exec("insert into nd_users (user_id, name, gmt_last_login) values (?, 'old', 1)", {kUser});
  store_->setUserSettingInfo(settingsFor(kUser, "stored"));
  store_->setExcludeDirs({"/r/skip/"}, kUser);

  UserInfo user{kUser, "New Name", 1234};
  SyncSource self;
  self.userID = kUser;
  self.userType = 1;
  store_->initUserInfo(kUser, "AT-1", "RT-1", "pc", user, self, /*isSettingExcluded=*/true,
                       settingsFor(kUser, "ignored"), {"/r/ignored/"});
  UserSettingInfo s;
  s.userID = kUser;
  store_->getUserSettingInfo(s);
  EXPECT_EQ(s.name, "stored");
  std::vector<std::string> excluded;
  store_->getExcludeDirs(excluded);
  EXPECT_EQ(excluded, std::vector<std::string>{"/r/skip/"});
  EXPECT_EQ(count("select count(*) from nd_directories"), 0);
  EXPECT_EQ(count("select count(*) from nd_files"), 0);
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 0);
  UserInfo u;
  u.userID = kUser;
  ASSERT_EQ(store_->getUserInfo(u), kQVSuccess);
  EXPECT_EQ(u.name, "New Name");
  EXPECT_EQ(u.gmtLastLogin, 1234);
  EXPECT_EQ(
      count("select count(*) from nd_groups where user_id = ? and owner_id = ?", {kUser, kUser}),
      1);
  std::string token;
  ASSERT_EQ(store_->getGlobalSetting("accessToken", token), kQVSuccess);
  EXPECT_EQ(token, "AT-1");
  ASSERT_EQ(store_->getGlobalSetting("curUserID", token), kQVSuccess);
  EXPECT_EQ(token, "7");

  // Flag off: the given settings and exclusions replace the stored ones.
  store_->initUserInfo(kUser, "AT-2", "RT-2", "pc", user, self, false, settingsFor(kUser, "given"),
                       {"/r/given/"});
  s = UserSettingInfo();
  s.userID = kUser;
  store_->getUserSettingInfo(s);
  EXPECT_EQ(s.name, "given");
  excluded.clear();
  store_->getExcludeDirs(excluded);
  EXPECT_EQ(excluded, std::vector<std::string>{"/r/given/"});

  // Log-out keeps settings for a later sign-in of the same account.
  store_->logout();
  EXPECT_EQ(store_->curUserID(), 0);
  EXPECT_EQ(store_->rootDir(), "");
  GlobalSettingInfo g;
  store_->getGlobalSettingInfo(g);
  EXPECT_EQ(g.curUserID, 0);
  expectSecrets(*store_, kUser, {"", "", nullptr});
  EXPECT_EQ(count("select count(*) from nd_users"), 0);
  EXPECT_EQ(count("select count(*) from nd_groups"), 0);
  store_->initUserInfo(kUser, "AT-3", "RT-3", "pc", user, self, true, UserSettingInfo(), {});
  s = UserSettingInfo();
  s.userID = kUser;
  store_->getUserSettingInfo(s);
  EXPECT_EQ(s.name, "given");

  // Log-out with nobody signed in deletes nothing and still resets the keys.
  store_->setGlobalSetting("curUserID", "0");
  store_->logout();
  EXPECT_EQ(count("select count(*) from nd_users"), 1);
}

// Tokens and the proxy password live in the Secret Service; the database
// keeps its keys and column with the empty text.
TEST_F(StoreTest, SecretsLiveInTheSecretService) {
  if (::getenv("VX_IN_TEST_ENV") == nullptr) GTEST_SKIP() << "needs scripts/with-test-env.sh";
  ASSERT_TRUE(SecretStore::shared().isAvailable());
  storeSecrets(*store_, kUser, "access-xyz", "refresh-xyz", "proxy-pw");
  EXPECT_EQ(texts("select value from nd_global_setting where key in (?, ?)",
                  {"accessToken", "refreshToken"}),
            (std::vector<std::string>{"", ""}));
  EXPECT_EQ(texts("select proxy_password from nd_user_setting_info"), std::vector<std::string>{""});
  expectSecrets(*store_, kUser, {"access-xyz", "refresh-xyz", nullptr});
  // The same file opened again finds them.
  store_.reset();
  DBAccessor again(path_);
  ASSERT_EQ(again.initDB(nullptr), kQVSuccess);
  expectSecrets(again, kUser, {"access-xyz", nullptr, "proxy-pw"});
  // Clearing the account's settings clears its password; log-out the tokens.
  again.logout();
  expectSecrets(again, kUser, {"", nullptr, nullptr});
  std::string secret;
  SecretStore::Attributes attributes{{"database", path_}, {"setting", "accessToken"}};
  EXPECT_EQ(SecretStore::shared().lookup(attributes, secret), SecretStore::Result::NotFound);
}

// Tokens and passwords an older version left in the file move into the
// Secret Service at the next opening.
TEST_F(StoreTest, PlainSecretsMoveIntoTheSecretServiceAtOpening) {
  if (::getenv("VX_IN_TEST_ENV") == nullptr) GTEST_SKIP() << "needs scripts/with-test-env.sh";
  writePlainSecrets(*store_, kUser,
                    {{"accessToken", "old-access"}, {"refreshToken", "old-refresh"}}, "old-proxy");
  store_.reset();
  DBAccessor store(path_);
  ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
  EXPECT_EQ(textsIn(store,
                    "select value from nd_global_setting where key in ('accessToken', "
                    "'refreshToken') union all select proxy_password from nd_user_setting_info"),
            (std::vector<std::string>{"", "", ""}));
  expectSecrets(store, kUser, {"old-access", nullptr, "old-proxy"});
}

// Without a Secret Service the secrets are kept in memory for this run only.
class NoSecretServiceTest : public StoreTest {
 protected:
  void SetUp() override {
    const char* bus = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) savedBus_ = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime) savedRuntime_ = runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    StoreTest::SetUp();
  }
  void TearDown() override {
    StoreTest::TearDown();
    if (savedBus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
    if (savedRuntime_) ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
  }
  SecretStore& secrets() override { return offline_; }
  // Every byte the store has written: the file and its write-ahead log.
  std::string fileBytes() {
    std::string bytes;
    for (const std::string& name : {path_, path_ + "-wal"}) {
      std::ifstream in(name, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
  }
  SecretStore offline_{"com.halvorn.VexaDrive.test", std::chrono::seconds(2)};
  std::optional<std::string> savedBus_, savedRuntime_;
};

TEST_F(NoSecretServiceTest, SecretsStayInMemoryForThisRunAndNeverReachTheFile) {
  EXPECT_FALSE(offline_.isAvailable());
  storeSecrets(*store_, kUser, "access-offline", "refresh-offline", "proxy-offline");
  // This run reads them back.
  expectSecrets(*store_, kUser, {"access-offline", "refresh-offline", "proxy-offline"});
  // The file holds none of them.
  EXPECT_EQ(texts("select value from nd_global_setting where key = ?", {"accessToken"}),
            std::vector<std::string>{""});
  const std::string bytes = fileBytes();
  for (const char* secret : {"access-offline", "refresh-offline", "proxy-offline"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run has no sign-in left.
  store_.reset();
  SecretStore nextRun("com.halvorn.VexaDrive.test", std::chrono::seconds(2));
  DBAccessor next(path_, nextRun);
  ASSERT_EQ(next.initDB(nullptr), kQVSuccess);
  expectSecrets(next, kUser, {"", nullptr, ""});
}

// Values an older version wrote into the file leave it at the next opening,
// for that run's memory.
TEST_F(NoSecretServiceTest, PlainSecretsLeaveTheFileAtOpening) {
  writePlainSecrets(*store_, kUser, {{"accessToken", "old-access"}}, "old-proxy");
  store_.reset();
  DBAccessor store(path_, offline_);
  ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
  expectSecrets(store, kUser, {"old-access", nullptr, "old-proxy"});
  EXPECT_EQ(textsIn(store,
                    "select value from nd_global_setting where key = 'accessToken' union all "
                    "select proxy_password from nd_user_setting_info"),
            (std::vector<std::string>{"", ""}));
}

TEST_F(NoSecretServiceTest, ADeadBusAddressIsUnavailableWithoutHanging) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
  SecretStore dead("com.halvorn.VexaDrive.test", std::chrono::seconds(2));
  EXPECT_FALSE(dead.isAvailable());
  std::string secret;
  EXPECT_EQ(dead.lookup({{"a", "b"}}, secret), SecretStore::Result::Unavailable);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(StoreTest, FailingStatementsAreLoggedAndTheOperationCarriesOn) {
  // A missing table is a failing statement, not a damaged file: the
  // operations go on and the recovery callback stays silent (damage is
  // tested in StoreDamageTest).
  addChunk(1, 1, 10, kChunkNeedProcess);
  addChunk(1, 1, 11, 0);
  exec("drop table nd_cache");
  EXPECT_EQ(store_->addToCache("f", 1, "m", 2, 1), kQVSuccess);
  int64_t time = 5;
  std::string name = "kept";
  EXPECT_EQ(store_->searchInCache(1, "m", time, name), kQVNotFound);
  EXPECT_EQ(name, "kept");
  // In a transaction the statement after the failing one still runs and commits.
  EXPECT_EQ(store_->clearAllCache(), kQVSuccess);
  EXPECT_EQ(count("select count(*) from nd_files_parts"), 1);
  // A batch goes on after a failing dictionary.
  QVFileInfo f;
  f.fileID = 5;
  f.fileAbsPath = "/r/x";
  EXPECT_EQ(store_->executeUpdateWithSQLDicts({{"insert into no_table values (:a)", {{"a", 1}}},
                                               store_->dictionaryOfAddFile(kUser, f)}),
            kQVSuccess);
  EXPECT_EQ(filePaths(), std::vector<std::string>{"/r/x"});
  // An empty batch is an empty transaction.
  EXPECT_EQ(store_->executeUpdateWithSQLDicts({}), kQVSuccess);
  EXPECT_EQ(errors_, 0);
}

TEST_F(StoreTest, ManyThreadsAtOnceStayConsistent) {
  constexpr int kThreads = 8, kPerThread = 150;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) addChunk(1000 + t, 1, t * 1000 + i + 1);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        store_->addToCache("t" + std::to_string(t) + "-" + std::to_string(i), t, "md5", i, 1);
        store_->updateFileProgress(1000 + t, 1, t * 1000 + i + 1);
        std::vector<ChunkStatus> progress;
        store_->getFileProgress(1000 + t, 1, progress);
        int done = 0;
        for (const auto& c : progress) done += c.status == 0;
        if (done != i + 1) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(count("select count(*) from nd_cache"), kThreads * kPerThread);
  EXPECT_EQ(count("select count(*) from nd_files_parts where status = 0"), kThreads * kPerThread);
  EXPECT_EQ(errors_, 0);
}

}  // namespace
}  // namespace vx
