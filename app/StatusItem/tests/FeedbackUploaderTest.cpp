// Support uploads to the local service: the multipart fields, the log
// archive made aside, the database copy without secrets, the size limits
// and the choice of the default button.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "app/StatusItem/FeedbackUploader.h"
#include "app/StatusItem/StatusTexts.h"
#include "app/StatusItem/tests/StatusTestSupport.h"
#include "foundation/dispatch/SerialQueue.h"
#include "foundation/store/SqlConnection.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Runs each test against the fixture's service with a signed-in client and a temporary home that
// holds one log file and a signed-in store. The uploader works with the background queue and
// reports through callbacks, which the helpers below turn into blocking calls. Titles and texts of
// notices collect in notes_, and what was really sent is read back from the service's own record.
class FeedbackUploaderTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    signIn();
    home_ = tmp_.path() + "/home";
    fs::create_directories(home_ + "/.movari/Logs");
    TempFolder::write(home_ + "/.movari/Logs/movari-2026-12-14.log", "line one\nline two\n");
    db_ = makeSignedInStore(home_ + "/.movari", home_ + "/root/");
    uploader_ = std::make_unique<FeedbackUploader>(
        FeedbackUploader::Deps{home_, *db_, *client_, background_, Clock::system(),
                               [this](const std::string& title, const std::string& text) {
                                 notes_.push_back(title + "|" + text);
                               }});
  }
  // The queue is shut down first, so that no queued upload still runs when the uploader and then
  // the store are destroyed.
  void TearDown() override {
    background_.shutdown();
    uploader_.reset();
    db_.reset();
    ServiceFixture::TearDown();
  }
  // The callback writes to a promise on this stack frame, so the wait on the future must not be
  // dropped. A callback that never came would hang the test, and a second call to set_value would
  // throw.
  QVResult logUpload() {
    std::promise<QVResult> done;
    uploader_->uploadLog([&](QVResult r) { done.set_value(r); });
    return done.get_future().get();
  }
  // Blocks like logUpload. A limit of 0 does not stop a real database from being sent.
  QVResult dbUpload(double limit) {
    std::promise<QVResult> done;
    uploader_->uploadDBWithLimitSize(limit, [&](QVResult r) { done.set_value(r); });
    return done.get_future().get();
  }
  // Keeps only the uploads, command 9800, in recorded order, so the fixture's other traffic does
  // not disturb the counts.
  std::vector<movari::local::RecordedRequest> feedbacks() const {
    std::vector<movari::local::RecordedRequest> out;
    for (auto& r : service_->requests()) {
      if (r.command() == "9800") out.push_back(r);
    }
    return out;
  }

  TempFolder tmp_;
  std::string home_;
  std::unique_ptr<DBAccessor> db_;
  SerialQueue background_{"test.background"};
  std::unique_ptr<FeedbackUploader> uploader_;
  std::vector<std::string> notes_;
};

TEST_F(FeedbackUploaderTest, LogsAreZippedAsideAndSentUnderTheAccountName) {
  ASSERT_EQ(logUpload(), kQVSuccess);
  const auto sent = feedbacks();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parts.size(), 4u);
  EXPECT_EQ(sent[0].parts[0].content, "1");
  EXPECT_EQ(sent[0].parts[1].content, "VexaDrive for Linux Logs");
  const std::string name = sent[0].parts[3].fileName;
  // rfind from position 0 can only match at the start, so a result of 0 means the name begins with
  // the account name and this prefix.
  EXPECT_EQ(name.rfind("alice-LogsForLinux(", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), ").zip") << name;
  const std::string& zip = sent[0].parts[3].content;
  EXPECT_EQ(zip.substr(0, 2), "PK");
  // A zip archive stores entry names uncompressed, so searching the raw bytes finds the log
  // without unpacking.
  EXPECT_NE(zip.find("movari-2026-12-14.log"), std::string::npos);
  EXPECT_EQ(notes_, std::vector<std::string>{std::string(kQVSubmitLogsSuccessfullyTitle) + "|" +
                                             kQVSubmitLogsSuccessfullyContent});
  // Nothing left in the home folder.
  for (const auto& e : fs::directory_iterator(home_)) {
    // The archive must be made elsewhere or removed again, since the home folder is the user's.
    EXPECT_EQ(e.path().filename().string().find("movariLogs"), std::string::npos);
  }
}

TEST_F(FeedbackUploaderTest, AFailedLogUploadShowsNothing) {
  movari::local::Fault fault;
  // The fault applies to the upload command alone, so the failure comes from the service's answer
  // and not from making the archive.
  fault.command = "9800";
  fault.headers = {{"e", "9000"}};
  service_->addFault(fault);
  EXPECT_NE(logUpload(), kQVSuccess);
  EXPECT_TRUE(notes_.empty());
}

TEST_F(FeedbackUploaderTest, TheDatabaseIsSentAsACopyWithoutSecrets) {
  // Where no Secret Service answers, the file holds the secrets itself.
  const std::string path = home_ + "/.movari/movari.db";
  // A failing ASSERT inside the lambda leaves only the lambda. The three values are distinctive,
  // so that a plain byte search can find them later.
  db_->inDatabase([&](SqlConnection& c) {
    ASSERT_TRUE(c.executeUpdate(
        "update nd_global_setting set value = ? where key = ?",
        std::vector<SqlValue>{std::string("AT-SECRET-123"), std::string("accessToken")}));
    ASSERT_TRUE(c.executeUpdate(
        "update nd_global_setting set value = ? where key = ?",
        std::vector<SqlValue>{std::string("RT-SECRET-456"), std::string("refreshToken")}));
    ASSERT_TRUE(c.executeUpdate("update nd_user_setting_info set proxy_password = ?",
                                std::vector<SqlValue>{std::string("PROXY-PW-789")}));
  });
  ASSERT_EQ(dbUpload(0), kQVSuccess);
  const auto sent = feedbacks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].parts[1].content, "VexaDrive for Linux Local DB");
  EXPECT_EQ(sent[0].parts[3].fileName, "movari.db");
  EXPECT_EQ(sent[0].parts[3].content.rfind("SQLite format 3", 0), 0u);

  // The copy as it is made for sending (the service's log keeps only the
  // start of a file): no secret in any byte, the rest kept.
  const std::string copyPath = tmp_.file("sent.db");
  ASSERT_TRUE(FeedbackUploader::makeCleanDatabaseCopy(path, copyPath));
  const std::string bytes = TempFolder::read(copyPath);
  // The bytes are searched instead of querying the columns, because SQLite can leave overwritten
  // values in unused parts of a file where no query would show them.
  for (const char* secret : {"AT-SECRET-123", "RT-SECRET-456", "PROXY-PW-789"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  std::string error;
  auto copy = SqlConnection::open(copyPath, error);
  ASSERT_TRUE(copy);
  auto rows = copy->executeQuery("select name, proxy_password from nd_user_setting_info",
                                 std::vector<SqlValue>{});
  ASSERT_TRUE(rows && rows->next());
  // The account row survives with its name, so the cleaning blanks the password and does not drop
  // the row.
  EXPECT_EQ(rows->textAt(0), "alice");
  EXPECT_EQ(rows->textAt(1), "");
  // Exactly 0600 is required: the copy still holds account data, so group and others get no
  // access.
  EXPECT_EQ(fs::status(copyPath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The original keeps its values.
  auto original = SqlConnection::open(path, error);
  ASSERT_TRUE(original);
  auto kept = original->executeQuery("select proxy_password from nd_user_setting_info",
                                     std::vector<SqlValue>{});
  ASSERT_TRUE(kept && kept->next());
  EXPECT_EQ(kept->textAt(0), "PROXY-PW-789");
}

TEST_F(FeedbackUploaderTest, SizeLimitsAndTheDefaultButton) {
  // A database that is no database: nothing can be cleaned, nothing is sent.
  const std::string path = home_ + "/.movari/movari.db";
  db_.reset();
  uploader_.reset();
  fs::remove(path);
  // Extending an empty file fills it with zeros, which gives any wanted size at almost no disk
  // cost and content that is not a SQLite database.
  auto sparse = [&](uint64_t size) {
    fs::remove(path);
    TempFolder::write(path, "");
    fs::resize_file(path, size);
  };
  auto other = std::make_unique<DBAccessor>(tmp_.file("other.db"));
  uploader_ = std::make_unique<FeedbackUploader>(
      FeedbackUploader::Deps{home_, *other, *client_, background_, Clock::system(), nullptr});
  sparse(20'000'000);
  EXPECT_EQ(uploader_->submitAlert().defaultButton, "提交日志和数据库");
  EXPECT_EQ(uploader_->submitAlert().otherButton, "仅提交日志");
  // The switch lies between 20,000,000 and 20,500,000 bytes. 20 MiB would be 20,971,520 and would
  // still offer the database first here, so the limit is not counted in binary units.
  sparse(20'500'000);
  EXPECT_EQ(uploader_->submitAlert().defaultButton, "仅提交日志");
  EXPECT_EQ(uploader_->submitAlert().otherButton, "提交日志和数据库");
  sparse(100'000'000);
  // Starts the record afresh, so the empty check below speaks only for the refused uploads that
  // follow.
  service_->clearRequests();
  EXPECT_EQ(dbUpload(100), kQVNotFound);
  sparse(1000);
  EXPECT_EQ(dbUpload(0.5), kQVNotFound);  // a limit of 0 bytes
  EXPECT_EQ(dbUpload(0), kQVNotFound);    // not a database: no clean copy
  EXPECT_TRUE(feedbacks().empty());
  fs::remove(path);
  // A missing file counts as size 0 and not as an error, which puts it under the limit and keeps
  // the database in the default choice.
  EXPECT_EQ(uploader_->dBFileSize(), 0);
  EXPECT_EQ(uploader_->submitAlert().defaultButton, "提交日志和数据库");
}

TEST_F(FeedbackUploaderTest, TheButtonNamingTheDatabaseSendsIt) {
  struct Case {
    int returnCode;
    size_t requests;
  };
  // Code 0 sends nothing, 1 sends logs and database as two requests, and -1 sends the logs alone.
  for (Case c : {Case{0, 0}, Case{1, 2}, Case{-1, 1}}) {
    service_->clearRequests();
    std::promise<void> logDone, dbDone;
    bool dbSent = false;
    uploader_->submitLogsSheetDidEnd(
        c.returnCode, [&](QVResult) { logDone.set_value(); },
        [&](QVResult) {
          dbSent = true;
          dbDone.set_value();
        });
    // Waits only for callbacks the case should produce. With code 0 neither promise is ever
    // fulfilled, so waiting on one would block forever.
    if (c.returnCode != 0) logDone.get_future().get();
    if (c.requests == 2) dbDone.get_future().get();
    // An empty task run through the serial queue returns after the work queued before it, so an
    // unwanted upload would already show in the counts.
    ASSERT_TRUE(background_.sync([] {}));
    EXPECT_EQ(feedbacks().size(), c.requests) << c.returnCode;
    EXPECT_EQ(dbSent, c.requests == 2) << c.returnCode;
  }
}

}  // namespace
}  // namespace vx::testing
