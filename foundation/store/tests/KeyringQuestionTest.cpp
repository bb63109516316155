// The store and the keyring's questions: a write or a read that waits for
// the user's answer (create or unlock the keyring) never holds up the
// caller, an answer that takes long still lands, and a refusal leaves the
// sign-in in memory without asking again. Against the stand-in Secret
// Service on a session bus of the test's own.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/store/DBAccessor.h"
#include "foundation/store/tests/StoreTestSupport.h"
#include "platform/SecretStore.h"
#include "platform/tests/SecretServiceStandIn.h"

namespace vx::testing {
namespace {

using Clock = std::chrono::steady_clock;
using test::SecretServiceStandIn;
using namespace std::chrono_literals;

constexpr int64_t kUserID = 7;
constexpr const char* kSchema = "com.halvorn.VexaDrive.test";

// Counts GLib's warnings and criticals of this process while it lives.
class GLibWarnings {
 public:
  GLibWarnings() {
    previous_ = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer data) {
          if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
            static_cast<GLibWarnings*>(data)->count_++;
            ADD_FAILURE() << "GLib: " << message;
          }
        },
        this);
  }
  ~GLibWarnings() { g_log_set_default_handler(previous_, nullptr); }
  int count() const { return count_.load(); }

 private:
  GLogFunc previous_;
  std::atomic<int> count_{0};
};

// A store on a temp file whose secrets go to `secrets`.
struct KeyringWorld {
  explicit KeyringWorld(SecretStore& secrets) : dir(makeTempDir()), path(dir + "/movari.db") {
    db = std::make_unique<DBAccessor>(path, secrets);
    EXPECT_EQ(db->initDB(nullptr), kQVSuccess);
  }
  ~KeyringWorld() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string global(const std::string& key) {
    std::string value;
    (void)db->getGlobalSetting(key, value);
    return value;
  }
  std::string dir;
  std::string path;
  std::unique_ptr<DBAccessor> db;
};

// A fresh keyring whose creation question the user answers after 20 s: the
// sign-in is taken at once, the caller's thread goes on ticking all along,
// and the secret reaches the keyring when the answer comes.
TEST(KeyringQuestion, AnAnswerAfterTwentySecondsStoresTheSecretWhileTheCallerGoesOn) {
  SecretServiceStandIn keyring({"--keyring", "none", "--prompt-seconds", "20"});
  ASSERT_TRUE(keyring.ready());
  GLibWarnings warnings;
  SecretStore secrets(kSchema);
  KeyringWorld w(secrets);

  const auto start = Clock::now();
  w.db->refreshAccessToken("access-after-question", "refresh-after-question");
  // Far below the question's 20 s: a sign-in held by it would take them all.
  EXPECT_LT(Clock::now() - start, 10s) << "the sign-in waited for the keyring";

  // This thread stands for the interface thread: a 100 ms timer that must
  // keep firing, reading the sign-in as the windows do.
  auto last = Clock::now();
  Clock::duration longestGap{};
  int ticks = 0;
  while (keyring.items().size() < 2 && Clock::now() - start < 80s) {
    std::this_thread::sleep_for(100ms);
    const auto now = Clock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
    ++ticks;
    ASSERT_EQ(w.global("accessToken"), "access-after-question");
  }
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 19s);
  // A caller held by the question would stand still for its 20 s; a loaded
  // machine may delay a tick by much, but never by half of that.
  EXPECT_LT(longestGap, 10s);
  EXPECT_GE(ticks, 20);
  EXPECT_EQ(keyring.count("questions"), 1);
  const std::string database = "database=" + w.path;
  EXPECT_EQ(keyring.items(), (std::vector<std::string>{
                                 database + ";setting=accessToken;user=0;xdg:schema=" + kSchema +
                                     "\taccess-after-question",
                                 database + ";setting=refreshToken;user=0;xdg:schema=" + kSchema +
                                     "\trefresh-after-question"}));

  // The next run reads it from the keyring.
  SecretStore nextRun(kSchema);
  std::string secret;
  EXPECT_EQ(nextRun.lookup({{"database", w.path}, {"setting", "accessToken"}}, secret),
            SecretStore::Result::Ok);
  EXPECT_EQ(secret, "access-after-question");
  EXPECT_EQ(warnings.count(), 0);
}

// The user refuses the question: this run keeps the sign-in in memory, the
// keyring gets nothing, and no later write or clear asks again.
TEST(KeyringQuestion, ARefusedQuestionKeepsTheSignInInMemoryAndIsAskedOnce) {
  SecretServiceStandIn keyring({"--keyring", "none", "--prompt-seconds", "1", "--dismiss"});
  ASSERT_TRUE(keyring.ready());
  GLibWarnings warnings;
  SecretStore secrets(kSchema);
  KeyringWorld w(secrets);

  w.db->refreshAccessToken("access-refused", "refresh-refused");
  UserSettingInfo settings;
  settings.userID = kUserID;
  settings.name = "me";
  settings.proxyPassword = "proxy-refused";
  w.db->setUserSettingInfo(settings);
  // Once the queued writes are through, and once more after a new pair, a
  // cleared password and a log-out.
  ASSERT_TRUE(secrets.isAvailable());
  EXPECT_TRUE(secrets.wasRefused());
  EXPECT_EQ(w.global("accessToken"), "access-refused");
  EXPECT_EQ(w.global("refreshToken"), "refresh-refused");
  UserSettingInfo read;
  read.userID = kUserID;
  w.db->getUserSettingInfo(read);
  EXPECT_EQ(read.proxyPassword, "proxy-refused");

  w.db->refreshAccessToken("access-2", "refresh-2");
  settings.proxyPassword.clear();
  w.db->setUserSettingInfo(settings);
  ASSERT_TRUE(secrets.isAvailable());
  EXPECT_EQ(w.global("accessToken"), "access-2");
  EXPECT_EQ(keyring.count("questions"), 1);
  EXPECT_TRUE(keyring.items().empty());
  EXPECT_EQ(warnings.count(), 0);
}

// A locked keyring at start: the load waits for the unlock answer on the
// keyring's worker; reads meanwhile answer from memory at once, and after
// the load the stored sign-in is there without asking the keyring again.
TEST(KeyringQuestion, LoadingFromALockedKeyringNeverHoldsUpReads) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/movari.db";
  SecretServiceStandIn keyring(
      {"--keyring", "locked", "--prompt-seconds", "8", "--item",
       "database=" + path + ";setting=accessToken;user=0;xdg:schema=" + kSchema, "kept-access"});
  ASSERT_TRUE(keyring.ready());
  SecretStore secrets(kSchema);
  {
    DBAccessor db(path, secrets);
    ASSERT_EQ(db.initDB(nullptr), kQVSuccess);
    std::atomic<bool> loaded{false};
    const auto start = Clock::now();
    db.loadSecrets([&] { loaded = true; });
    while (keyring.count("questions") < 1 && Clock::now() - start < 60s)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(keyring.count("questions"), 1);
    const auto readStart = Clock::now();
    std::string value = "stale";
    EXPECT_EQ(db.getGlobalSetting("accessToken", value), kQVSuccess);
    EXPECT_EQ(value, "");
    EXPECT_LT(Clock::now() - readStart, 4s);  // the question takes 8 s
    EXPECT_FALSE(loaded.load());
    while (!loaded && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(loaded.load());
    EXPECT_EQ(db.getGlobalSetting("accessToken", value), kQVSuccess);
    EXPECT_EQ(value, "kept-access");
    EXPECT_EQ(keyring.count("questions"), 1);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Another program on the bus announces the question's end, "dismissed",
// while the real question is still up: that is not the keyring's answer.
// The user's real answer, a moment later, stores the secret.
TEST(KeyringQuestion, AnAnswerSentByAnotherClientOfTheBusIsIgnored) {
  SecretServiceStandIn keyring({"--keyring", "none", "--prompt-seconds", "6"});
  ASSERT_TRUE(keyring.ready());
  GLibWarnings warnings;
  SecretStore secrets(kSchema);
  std::atomic<int> result{-1};
  secrets.storeLater({{"k", "v"}}, "label", "kept",
                     [&](SecretStore::Result r) { result = static_cast<int>(r); });
  const auto start = Clock::now();
  while (keyring.count("questions") < 1 && Clock::now() - start < 60s)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(keyring.count("questions"), 1);
  const std::string question = keyring.lastPrompt();
  ASSERT_FALSE(question.empty());

  GError* error = nullptr;
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      keyring.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(other, nullptr) << error->message;
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      other, nullptr, question.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
      g_variant_new("(bv)", TRUE, g_variant_new_string("")), nullptr));
  ASSERT_TRUE(g_dbus_connection_flush_sync(other, nullptr, nullptr));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(result.load(), -1) << "the question ended on another program's word";
  EXPECT_FALSE(secrets.wasRefused());

  while (result.load() == -1 && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), static_cast<int>(SecretStore::Result::Ok));
  EXPECT_FALSE(secrets.wasRefused());
  EXPECT_EQ(keyring.items(),
            (std::vector<std::string>{std::string("k=v;xdg:schema=") + kSchema + "\tkept"}));
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
  EXPECT_EQ(warnings.count(), 0);
}

// A service that owns its name but never answers is given up after the
// short limit, not waited for like a question.
TEST(KeyringQuestion, AStuckServiceIsGivenUpAfterTheShortLimit) {
  SecretServiceStandIn keyring({"--stuck"});
  ASSERT_TRUE(keyring.ready());
  SecretStore secrets(kSchema, 1s);
  const auto start = Clock::now();
  EXPECT_FALSE(secrets.isAvailable());
  EXPECT_LT(Clock::now() - start, 20s);  // a question's wait would never end
  std::string secret;
  EXPECT_EQ(secrets.lookup({{"a", "b"}}, secret), SecretStore::Result::Unavailable);
}

// A keyring that holds the search while it asks to be unlocked in a window
// of its own (and answers its other calls meanwhile) is waited for past the
// short limit, as a question; the secret is read once it opens.
TEST(KeyringQuestion, AKeyringHoldingTheSearchWhileItAsksIsWaitedFor) {
  SecretServiceStandIn keyring(
      {"--keyring", "locked", "--hold-search", "--prompt-seconds", "4", "--item",
       std::string("database=d;setting=accessToken;user=7;xdg:schema=") + kSchema, "kept"});
  ASSERT_TRUE(keyring.ready());
  SecretStore secrets(kSchema, 1s);
  ASSERT_TRUE(secrets.isAvailable());
  std::atomic<int> result{-1};
  SecretStore::Secrets found;
  const auto start = Clock::now();
  secrets.lookupAllLater({{"database", "d"}}, [&](SecretStore::Result r, SecretStore::Secrets s) {
    found = std::move(s);
    result = static_cast<int>(r);
  });
  bool askingSeen = false;
  while (result < 0 && Clock::now() - start < 60s) {
    askingSeen = askingSeen || secrets.isAsking();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(result.load(), static_cast<int>(SecretStore::Result::Ok));
  EXPECT_GE(Clock::now() - start, 3s);
  EXPECT_TRUE(askingSeen) << "the held search was not taken for a question";
  EXPECT_FALSE(secrets.isAsking());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.begin()->second, "kept");
  EXPECT_EQ(keyring.count("questions"), 1);
}

// A keyring that answers nothing at all is given up at the short limit
// even while it holds a call.
TEST(KeyringQuestion, AKeyringAnsweringNothingIsGivenUpAtTheLimit) {
  SecretServiceStandIn keyring({"--keyring", "locked", "--hold-search", "--prompt-seconds", "30"});
  ASSERT_TRUE(keyring.ready());
  SecretStore secrets(kSchema, 1s);
  ASSERT_TRUE(secrets.isAvailable());
  keyring.signal(SIGSTOP);
  const auto start = Clock::now();
  SecretStore::Secrets found;
  EXPECT_EQ(secrets.lookupAll({{"database", "d"}}, found), SecretStore::Result::Failed);
  EXPECT_LT(Clock::now() - start, 20s);  // not the question's 30 s
}

// A keyring that leaves the bus while its question is up (the held search
// of a password manager, or a prompt) ends the wait at once as
// unavailable; the caller goes on without it.
TEST(KeyringQuestion, AKeyringLeavingWhileItAsksEndsTheWait) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"prompt", {"--keyring", "locked", "--prompt-seconds", "60", "--item", "database=d", "x"}},
      {"held search", {"--keyring", "locked", "--hold-search", "--prompt-seconds", "60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretServiceStandIn keyring(c.arguments);
    ASSERT_TRUE(keyring.ready());
    SecretStore secrets(kSchema, 1s);
    ASSERT_TRUE(secrets.isAvailable());
    std::atomic<int> result{-1};
    secrets.lookupAllLater({{"database", "d"}}, [&](SecretStore::Result r, SecretStore::Secrets) {
      result = static_cast<int>(r);
    });
    auto start = Clock::now();
    while (!secrets.isAsking() && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(secrets.isAsking());
    keyring.signal(SIGKILL);
    start = Clock::now();
    while (result < 0 && Clock::now() - start < 60s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), static_cast<int>(SecretStore::Result::Unavailable));
    EXPECT_LT(Clock::now() - start, 20s);  // not the question's 60 s
    EXPECT_FALSE(secrets.isAsking());
    secrets.shutdown();
  }
}

// The end of the process while a question is up: shutdown() returns at
// once, the question is taken down, and the store stays in memory.
TEST(KeyringQuestion, ShutdownDuringAQuestionTakesItDownAtOnce) {
  SecretServiceStandIn keyring({"--keyring", "none", "--prompt-seconds", "20"});
  ASSERT_TRUE(keyring.ready());
  GLibWarnings warnings;
  SecretStore secrets(kSchema);
  std::atomic<int> result{-1};
  secrets.storeLater({{"k", "v"}}, "label", "never-stored",
                     [&](SecretStore::Result r) { result = static_cast<int>(r); });
  const auto start = Clock::now();
  while (keyring.count("questions") < 1 && Clock::now() - start < 60s)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(keyring.count("questions"), 1);
  const auto stop = Clock::now();
  secrets.shutdown();
  EXPECT_LT(Clock::now() - stop, 10s);  // not the question's 20 s
  EXPECT_EQ(result.load(), static_cast<int>(SecretStore::Result::Unavailable));
  EXPECT_EQ(keyring.count("dismissed-by-client"), 1);
  EXPECT_TRUE(keyring.items().empty());
  std::string secret;
  EXPECT_EQ(secrets.lookup({{"k", "v"}}, secret), SecretStore::Result::Unavailable);
  EXPECT_EQ(warnings.count(), 0);
}

// The end of the process right after a sign-in: writes already queued
// finish within the grace and are kept; a write that would need a question
// is not asked and the end does not wait for it.
TEST(KeyringQuestion, WritesQueuedJustBeforeTheEndAreKeptButAskNoQuestion) {
  {
    SecretServiceStandIn keyring({"--keyring", "open"});
    ASSERT_TRUE(keyring.ready());
    SecretStore secrets(kSchema);
    std::atomic<int> stored{0};
    for (const char* setting : {"accessToken", "refreshToken"}) {
      secrets.storeLater({{"setting", setting}}, "label", std::string("value-") + setting,
                         [&](SecretStore::Result r) {
                           if (r == SecretStore::Result::Ok) ++stored;
                         });
    }
    secrets.shutdown(2s);
    EXPECT_EQ(stored.load(), 2);
    EXPECT_EQ(keyring.items().size(), 2u);
  }
  {
    SecretServiceStandIn keyring({"--keyring", "none", "--prompt-seconds", "20"});
    ASSERT_TRUE(keyring.ready());
    SecretStore secrets(kSchema);
    secrets.storeLater({{"k", "v"}}, "label", "never-stored", nullptr);
    const auto start = Clock::now();
    secrets.shutdown(2s);
    EXPECT_LT(Clock::now() - start, 10s);  // not the question's 20 s
    EXPECT_TRUE(keyring.items().empty());
  }
}

// Sign-ins an earlier version stored through libsecret's password calls
// still read, and what this client stores reads back through them: the
// items keep their schema and attributes. Against the test session's
// gnome-keyring.
TEST(KeyringQuestion, ItemsStayReadableBothWaysWithLibsecretPasswords) {
  if (::getenv("VX_IN_TEST_ENV") == nullptr) GTEST_SKIP() << "needs scripts/with-test-env.sh";
  const std::string database = "/tmp/vx-keyring-compat-" + std::to_string(::getpid());
  GHashTable* types = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(types, const_cast<char*>("database"),
                      GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  g_hash_table_insert(types, const_cast<char*>("setting"),
                      GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
  SecretSchema* schema = secret_schema_newv(kSchema, SECRET_SCHEMA_NONE, types);
  g_hash_table_unref(types);
  auto attributesFor = [&](const char* setting) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("database"), const_cast<char*>(database.c_str()));
    g_hash_table_insert(table, const_cast<char*>("setting"), const_cast<char*>(setting));
    return table;
  };
  GHashTable* older = attributesFor("accessToken");
  ASSERT_TRUE(secret_password_storev_sync(schema, older, SECRET_COLLECTION_DEFAULT, "older",
                                          "stored-by-libsecret", nullptr, nullptr));
  SecretStore secrets(kSchema);
  std::string secret;
  EXPECT_EQ(secrets.lookup({{"database", database}, {"setting", "accessToken"}}, secret),
            SecretStore::Result::Ok);
  EXPECT_EQ(secret, "stored-by-libsecret");

  EXPECT_EQ(
      secrets.store({{"database", database}, {"setting", "refreshToken"}}, "newer", "stored-here"),
      SecretStore::Result::Ok);
  GHashTable* newer = attributesFor("refreshToken");
  gchar* read = secret_password_lookupv_sync(schema, newer, nullptr, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read, "stored-here");
  secret_password_free(read);

  EXPECT_EQ(secrets.clear({{"database", database}}), SecretStore::Result::Ok);
  read = secret_password_lookupv_sync(schema, older, nullptr, nullptr);
  EXPECT_EQ(read, nullptr);
  if (read) secret_password_free(read);
  g_hash_table_unref(older);
  g_hash_table_unref(newer);
  secret_schema_unref(schema);
}

}  // namespace
}  // namespace vx::testing
