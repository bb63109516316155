// Account, quota, feature-switch, usage-mark, version and feedback calls
// against the local service; asynchronous completions on the main queue.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

// Wraps the asynchronous quota call so that a test can read its outcome as a plain value,
// including which queue delivered it.
class AccountCallsTest : public ServiceFixture {
 protected:
  struct QuotaResult {
    bool done = false;
    bool onMain = false;
    QVResult code = 1;
    // The optional keeps a reply without a list (no value) apart from a reply with an empty list.
    std::optional<std::vector<QuotaInfo>> list;
  };
  // Starts the call, then runs the main queue until the callback has filled r. The callback holds
  // r by reference, so the wait has to come before the return.
  QuotaResult quota(int64_t target, bool all) {
    QuotaResult r;
    client_->getQuotaInfo(target, all, [&](QVResult c, std::optional<std::vector<QuotaInfo>> l) {
      r.done = true;
      // Sampled inside the callback, because only there does the current queue tell where the
      // completion was delivered.
      r.onMain = mainQueue_.isCurrent();
      r.code = c;
      r.list = std::move(l);
    });
    // EXPECT is needed here: the ASSERT macros return without a value, which does not compile in a
    // function that returns a result.
    EXPECT_TRUE(pumpUntil([&] { return r.done; }));
    return r;
  }
};

// Gives the account distinct values (10 used, 20 in total) so that swapped fields would show, and
// a non-ASCII name to check that the text survives the nested JSON.
TEST_F(AccountCallsTest, UserSummaryComesFromJSONTextInMsg) {
  movari::local::AccountOptions opts;
  opts.displayName = "爱丽丝";
  opts.currentQuota = 10;
  opts.maxQuota = 20;
  const int64_t id = service_->addAccount("alice", "pw", opts);
  ASSERT_EQ(client_->loginWithName("alice", "pw", "ALL", std::nullopt), kQVSuccess);

  bool done = false;
  bool onMain = false;
  QVResult code = 1;
  std::optional<QVUserInfo> info;
  client_->getUserInfo([&](QVResult c, std::optional<QVUserInfo> i) {
    done = true;
    onMain = mainQueue_.isCurrent();
    code = c;
    info = std::move(i);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(onMain);
  ASSERT_EQ(code, kQVSuccess);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->userID, id);
  EXPECT_EQ(info->userName, "爱丽丝");
  EXPECT_EQ(info->currentQuote, 10);
  EXPECT_EQ(info->maxQuote, 20);
  EXPECT_EQ(lastRequest().header("t"), "1600");
}

TEST_F(AccountCallsTest, UserSummaryWithoutIdIsUnreadable) {
  signIn();
  // The bodies fail at different depths: nested text without an id, "msg" that is not JSON, a
  // reply that is not JSON, and an object without "msg". They all have to end in the same code.
  for (const char* body : {R"({"msg":"{\"features\":\"x\",\"currentQuota\":1,\"maxQuota\":2}"})",
                           R"({"msg":"not json"})", "garbled", R"({"other":1})"}) {
    // Drops the previous round's fault so that this round is answered with its own body.
    service_->clearFaults();
    Fault f;
    f.command = "1600";
    f.body = body;
    service_->addFault(f);
    bool done = false;
    QVResult code = 1;
    // Starts true so that the check below passes only if the callback really reported no record.
    bool hasInfo = true;
    client_->getUserInfo([&](QVResult c, std::optional<QVUserInfo> i) {
      done = true;
      code = c;
      hasInfo = i.has_value();
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, kQVAccountSummaryUnreadable) << body;
    EXPECT_FALSE(hasInfo);
  }
}

// Covers the request header first, then three prepared replies: no "capacity", an empty
// "capacity", and a refusal in the header.
TEST_F(AccountCallsTest, QuotaSpecifyHeaderAndCapacityCases) {
  const int64_t id = signIn();
  auto all = quota(id, true);
  EXPECT_TRUE(all.onMain);
  ASSERT_EQ(all.code, kQVSuccess);
  ASSERT_TRUE(all.list);
  ASSERT_FALSE(all.list->empty());
  EXPECT_EQ(all.list->front().type, 1);
  EXPECT_EQ(all.list->front().userID, id);
  EXPECT_FALSE(lastRequest().hasHeader("specify"));

  // Passing false adds the "specify" header; the call above with true must leave it out.
  quota(id, false);
  EXPECT_EQ(lastRequest().header("specify"), "true");

  Fault f;
  f.command = "1800";
  f.body = R"({"other":[]})";
  // One use per fault: each quota call consumes its own, so f can be edited and added again for
  // the next case without the earlier body answering.
  f.times = 1;
  service_->addFault(f);
  auto none = quota(id, true);
  EXPECT_EQ(none.code, kQVSuccess);
  // A reply without "capacity" still succeeds but gives no list, whereas the empty array below
  // gives a list with no entries.
  EXPECT_FALSE(none.list);

  f.body = R"({"capacity":[]})";
  service_->addFault(f);
  auto empty = quota(id, true);
  EXPECT_EQ(empty.code, kQVSuccess);
  ASSERT_TRUE(empty.list);
  EXPECT_TRUE(empty.list->empty());

  // The body is empty here, so the result has to come from the "e" header alone.
  f.body = "";
  f.headers = {{"e", "-200"}};
  service_->addFault(f);
  auto refused = quota(id, true);
  EXPECT_EQ(refused.code, kQVLoginRequired);
  EXPECT_FALSE(refused.list);
}

// Sets the plugin closed and then open, reads the password back, and finally checks the captured
// log for the password text.
TEST_F(AccountCallsTest, PluginPasswordAndSwitch) {
  signIn();
  QVPlugin drive;
  drive.pluginType = 2;
  drive.feature = {{"password", "s3cret-drive"}};
  ASSERT_EQ(client_->setPluginInfo(drive, false), kQVSuccess);
  // A copy of the recorded request, so the calls that follow do not change what is checked here.
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/user/plugin");
  // "open" carries the second argument: false is sent as "0", and true further down as "1".
  EXPECT_EQ(r.form["open"], "0");
  EXPECT_EQ(r.form["pluginType"], "2");
  // The log records the drive password redacted.
  EXPECT_EQ(nlohmann::json::parse(r.form["feature"]),
            nlohmann::json({{"password", service_->redacted("s3cret-drive")}}));

  ASSERT_EQ(client_->setPluginInfo(drive, true), kQVSuccess);
  EXPECT_EQ(lastRequest().form["open"], "1");
  std::string password;
  ASSERT_EQ(client_->getPluginPassword(password), kQVSuccess);
  EXPECT_FALSE(password.empty());
  EXPECT_EQ(lastRequest().form["dataType"], "2");

  // Starts with three entries so that a call which leaves the list alone would be noticed.
  std::vector<QVPlugin> plugins(3);
  Fault f;
  f.path = "/api/user/info";
  f.body = R"({"error":0})";
  service_->addFault(f);
  ASSERT_EQ(client_->getPluginInfo(plugins), kQVSuccess);
  EXPECT_TRUE(plugins.empty());  // no "plugin": the list is emptied
  EXPECT_FALSE(sink_->contains("s3cret-drive"));
}

// The wanted entry is second and its spaceId is quoted text, so the test fails if the first plugin
// is taken or if only JSON numbers are accepted.
TEST_F(AccountCallsTest, SambaSpaceIsTheDiskDriveEntry) {
  signIn();
  Fault f;
  f.path = "/api/user/info";
  f.body = R"({"error":0,"plugin":[{"pluginName":"OTHER","spaceId":1},)"
           R"({"pluginName":"DISK_DRIVE","spaceId":"9001"}]})";
  service_->addFault(f);
  bool done = false;
  QVResult code = 1;
  int64_t space = 0;
  client_->getSambaSpaceId([&](QVResult c, int64_t s) {
    done = true;
    code = c;
    space = s;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(code, kQVSuccess);
  EXPECT_EQ(space, 9001);
}

// This call is judged by the legacy check: an error header or a status
// other than 200 is reported as -90 with no space.
TEST_F(AccountCallsTest, SambaSpaceRefusedByHeaderOrStatusIsNetworkFailure) {
  signIn();
  struct Case {
    int status;
    std::map<std::string, std::string> headers;
  };
  // The second case spells the header "E" and gives it a positive value, so neither the case of
  // the name nor the sign may matter. The third has no error header and relies on status 500
  // alone.
  for (const Case& c : std::vector<Case>{{0, {{"e", "-200"}}}, {0, {{"E", "1"}}}, {500, {}}}) {
    SCOPED_TRACE(c.status);
    service_->clearFaults();
    Fault f;
    f.path = "/api/user/info";
    f.status = c.status;
    f.headers = c.headers;
    // The body would be a valid answer with space 9001; a client that ignored the header or the
    // status would report that instead of failing.
    f.body = R"({"error":0,"plugin":[{"pluginName":"DISK_DRIVE","spaceId":9001}]})";
    service_->addFault(f);
    bool done = false;
    QVResult code = 1;
    // Starts at -1 so that the 0 expected below must have been written by the callback.
    int64_t space = -1;
    client_->getSambaSpaceId([&](QVResult got, int64_t s) {
      done = true;
      code = got;
      space = s;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, kQVNetworkFailure);
    EXPECT_EQ(space, 0);
  }
}

TEST_F(AccountCallsTest, UsageMarkIsSentOnlyWhenSignedIn) {
  // Signed out, the call reports success although nothing is sent; callers cannot tell the two
  // apart by the code.
  EXPECT_EQ(client_->userBehaviorMarkSync(100), kQVSuccess);
  EXPECT_TRUE(service_->requests().empty());
  signIn();
  // Removes what signing in recorded, leaving the mark as the request to examine.
  service_->clearRequests();
  EXPECT_EQ(client_->userBehaviorMarkSync(104), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.header("t"), "9200");
  EXPECT_EQ(r.form["co"], "104");
}

TEST_F(AccountCallsTest, AppVersionHeadersAndRecord) {
  Fault f;
  f.command = "8400";
  // The body holds both "downloadUrl" and "downloadURL"; the record's downloadURL has to come from
  // the first spelling, and the value "no" shows up if the other one is read.
  f.body = R"({"message":{"client":{"isForceUpdate":true,"serverVersion":"2.0",)"
           R"("featureDescription":"新功能","downloadUrl":"http://x/y","downloadURL":"no"}}})";
  service_->addFault(f);
  AppVersionInfo info;
  // Without a version the "vs" header is left out altogether; the asynchronous call below passes
  // "1.2" and must send it.
  ASSERT_EQ(client_->checkAPPVersionOfPlatformSync(9, std::nullopt, info), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.header("ct"), "9");
  EXPECT_FALSE(r.hasHeader("vs"));
  EXPECT_TRUE(info.isForceUpdate);
  EXPECT_EQ(info.serverVersion, "2.0");
  EXPECT_EQ(info.downloadURL, "http://x/y");

  bool done = false;
  std::optional<AppVersionInfo> got;
  client_->checkAPPVersionOfPlatform(9, std::string("1.2"), [&](QVResult c, auto v) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    got = std::move(v);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(lastRequest().header("vs"), "1.2");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->featureDescription, "新功能");
}

// All three bodies give kQVSuccess, even the garbled one, so a caller has to look at the version
// and the flag to learn whether anything was read.
TEST_F(AccountCallsTest, VersionByPlatformName) {
  struct Case {
    std::string body;
    QVResult code;
    std::optional<std::string> version;
    bool success;
  } cases[] = {
      {R"({"files":[{"vs":"3.2","suc":true}]})", kQVSuccess, "3.2", true},
      {R"({"files":[]})", kQVSuccess, std::nullopt, false},
      {"garbled", kQVSuccess, std::nullopt, false},
  };
  for (const auto& c : cases) {
    service_->clearFaults();
    Fault f;
    f.command = "7";
    f.body = c.body;
    service_->addFault(f);
    bool done = false;
    client_->checkVersion("linux", [&](QVResult code, std::optional<std::string> v, bool ok) {
      done = true;
      EXPECT_EQ(code, c.code) << c.body;
      EXPECT_EQ(v, c.version) << c.body;
      EXPECT_EQ(ok, c.success) << c.body;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // Compared as parsed JSON, so spacing in the sent text does not matter.
    EXPECT_EQ(nlohmann::json::parse(lastRequest().form["c"]),
              nlohmann::json({{"platformName", "linux"}}));
  }
}

// No reply to a version check: -90 and nothing read, in all three forms.
TEST_F(AccountCallsTest, VersionChecksWithoutAReplyGiveNetworkFailure) {
  // Prepares both commands before any call: "7" serves checkVersion, "8400" the two platform
  // forms.
  for (const char* command : {"7", "8400"}) {
    Fault f;
    f.command = command;
    f.dropConnection = true;
    service_->addFault(f);
  }
  bool done = false;
  client_->checkVersion("linux", [&](QVResult code, std::optional<std::string> v, bool ok) {
    done = true;
    EXPECT_EQ(code, kQVNetworkFailure);
    EXPECT_FALSE(v);
    EXPECT_FALSE(ok);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));

  // Has to be reset, or the next wait would end at once on the previous call's flag.
  done = false;
  client_->checkAPPVersionOfPlatform(9, std::nullopt, [&](QVResult code, auto v) {
    done = true;
    EXPECT_EQ(code, kQVNetworkFailure);
    EXPECT_FALSE(v);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));

  AppVersionInfo info;
  // A preset value shows that a failed synchronous call leaves the caller's record untouched.
  info.serverVersion = "kept";
  EXPECT_EQ(client_->checkAPPVersionOfPlatformSync(9, std::nullopt, info), kQVNetworkFailure);
  EXPECT_EQ(info.serverVersion, "kept");
}

TEST_F(AccountCallsTest, FeedbackIsMultipartWithEncodedFileName) {
  const int64_t id = signIn();
  client_->setBundleVersion("2.1", "7");
  // The explicit length keeps the zero byte: 3 letters, the zero, 4 letters and 0xFF make 9 bytes.
  // Without it the string would stop after "zip".
  std::string bytes("zip\0data\xff", 9);
  ASSERT_EQ(client_->sendFeedbackSync("1", "日志 上传", "日志 2024\"a\".zip", bytes), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.header("t"), "9800");
  EXPECT_EQ(r.header("tuid"), std::to_string(id));  // the client's own account
  EXPECT_NE(r.header("content-type").find("multipart/form-data"), std::string::npos);
  ASSERT_EQ(r.parts.size(), 4u);
  EXPECT_EQ(r.parts[0].name, "fbType");
  EXPECT_EQ(r.parts[0].content, "1");
  EXPECT_EQ(r.parts[1].name, "des");
  EXPECT_EQ(r.parts[1].content, "日志 上传");
  EXPECT_EQ(r.parts[2].name, "vs");
  EXPECT_EQ(r.parts[2].content, "2.1 (7)");
  EXPECT_EQ(r.parts[3].name, "file");
  // Non-ASCII characters are escaped per UTF-8 byte, so 日 becomes %E6%97%A5; a space becomes %20
  // and a double quote %22, which keeps the quote from ending the quoted file name in the part's
  // header.
  EXPECT_EQ(r.parts[3].fileName, "%E6%97%A5%E5%BF%97%202024%22a%22.zip");
  EXPECT_EQ(r.parts[3].contentType, "application/octet-stream");
  EXPECT_EQ(r.parts[3].content, bytes);
  // The feedback goes out in multipart parts, so the form must have no "c" field.
  EXPECT_TRUE(r.form.find("c") == r.form.end());
}

TEST_F(AccountCallsTest, FeedbackSignedOutSendsNoTarget) {
  ASSERT_EQ(client_->sendFeedbackSync("0", "crash", "crash.log", "x"), kQVSuccess);
  EXPECT_FALSE(lastRequest().hasHeader("tuid"));
  // Escapes the space and the percent sign but leaves / ? = & ' ( ) ~ as they are, so the result
  // suits a file name in a part header and not a query value.
  EXPECT_EQ(MovariAPIClient::percentEncodeFileName("a b/c?d=e&f'(g)~%.txt"),
            "a%20b/c?d=e&f'(g)~%25.txt");
}

}  // namespace
}  // namespace vx::testing
