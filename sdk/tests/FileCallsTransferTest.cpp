// Whole-file upload and download (streamed to and from files), share links
// and batch operations: requests and replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sdk/tests/FileCallsFixture.h"

namespace vx::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Gives each test its own temporary folder and a way to wait for an upload's callback. A test
// installs a canned reply for a command number, runs the client call while the queue is pumped,
// then checks the result code and the request the service recorded. The asynchronous calls need
// that pumping; getShareInfo, getSharedLinkFromAppSync, copyFile, move and remove return their
// code directly.
class FileCallsTransferTest : public FileCallsFixture {
 protected:
  void SetUp() override {
    FileCallsFixture::SetUp();
    char tmpl[] = "/tmp/vx-transfer-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl has to be a writable array, and dir_
    // may copy it only after this call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, a folder that cannot be removed does not throw, so the base TearDown
    // still runs.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    FileCallsFixture::TearDown();
  }
  // The stream is a temporary that closes at the end of the statement, so the content is in the
  // file before the caller goes on. An existing file is replaced.
  static void writeFile(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so compare with non-empty content to
  // prove that a file is there.
  static std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes a callback upload look synchronous: start receives the callback and passes it to the
  // client call, then the queue is pumped until the callback has stored its code and id.
  std::pair<QVResult, int64_t> waitUpload(
      const std::function<void(MovariAPIClient::UploadCallback)>& start) {
    bool done = false;
    // No test here expects id -1, so an upload whose callback never ran cannot match by accident.
    std::pair<QVResult, int64_t> out{1, -1};
    start([&](QVResult c, int64_t id) {
      // Reports a second callback for the same upload if it comes while this function is still
      // waiting.
      EXPECT_FALSE(done);
      done = true;
      out = {c, id};
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  }
  fs::path dir_;
};

// simpleUploadFile sends the pid header when the path is empty and the fullname header when there
// is one. Each request must carry just one of the two.
TEST_F(FileCallsTransferTest, UploadsNameTheFolderByPidOrFullname) {
  const int64_t me = signIn();
  answer("5000", R"({"files":[{"id":55}]})");
  EXPECT_EQ(waitUpload([&](auto cb) {
              client_->simpleUploadFile(me, 12, "", std::string("data"), "a b.txt", {},
                                        std::move(cb));
            }),
            std::make_pair(kQVSuccess, int64_t{55}));
  auto r = lastOf("5000");
  EXPECT_EQ(r.header("pid"), "12");
  EXPECT_FALSE(r.hasHeader("fullname"));
  EXPECT_TRUE(r.form.empty());  // one file part, no "c"
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "file");
  // The part's file name is percent-encoded, so the space in "a b.txt" becomes %20.
  EXPECT_EQ(r.parts[0].fileName, "a%20b.txt");
  EXPECT_EQ(r.parts[0].contentType, "application/octet-stream");

  (void)waitUpload([&](auto cb) {
    // Both a pid and a path are given here. The path wins and 12 is not sent.
    client_->simpleUploadFile(me, 12, "/文档/a b/", std::string("d"), "报告.txt", {},
                              std::move(cb));
  });
  r = lastOf("5000");
  EXPECT_FALSE(r.hasHeader("pid"));
  // The service's HTTP library hands header values on percent-decoded.
  EXPECT_EQ(r.header("fullname"), "/文档/a b/");
  // Each UTF-8 byte is escaped separately: the first character is E6 8A A5, the second E5 91 8A,
  // while ".txt" stays as it is.
  EXPECT_EQ(r.parts[0].fileName, "%E6%8A%A5%E5%91%8A.txt");

  // uploadFile names the folder by path even when it is empty. (The
  // service's HTTP library drops empty header values, so the request itself
  // is checked.)
  std::shared_ptr<HttpRequest> sent;
  (void)waitUpload([&](auto cb) {
    // The returned request is kept so that its headers can be read after the upload has finished.
    sent = client_->uploadFile(me, "", std::string("d"), "x", {}, std::move(cb));
  });
  ASSERT_TRUE(sent);
  // A null pointer means the header was not set, and an empty string means it was set without a
  // value. The checks on both headers depend on that difference.
  ASSERT_NE(sent->header("fullname"), nullptr);
  EXPECT_TRUE(sent->header("fullname")->empty());
  EXPECT_EQ(sent->header("pid"), nullptr);
}

TEST_F(FileCallsTransferTest, UploadFromAPathNamesItsPart) {
  const int64_t me = signIn();
  answer("5000", R"({"files":[{"id":56}]})");
  // The photo form: part "photo" as image/jpeg, named by pid.
  writeFile(dir_ / "p.jpg", "jpeg");
  // The source argument is a path here and a std::string in the test above. With the string the
  // same call sent a part named "file" of type application/octet-stream.
  EXPECT_EQ(waitUpload([&](auto cb) {
              client_->simpleUploadFile(me, 3, "", dir_ / "p.jpg", "p.jpg", {}, std::move(cb));
            }),
            std::make_pair(kQVSuccess, int64_t{56}));
  auto r = lastOf("5000");
  EXPECT_EQ(r.header("pid"), "3");
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "photo");
  EXPECT_EQ(r.parts[0].contentType, "image/jpeg");

  // A local file that cannot be read fails without a reply.
  const size_t before = countOf("5000");
  // The count was taken just before this call, so an unchanged count afterwards shows that the
  // request was not sent. The id is 0 on failure.
  EXPECT_EQ(waitUpload([&](auto cb) {
              client_->uploadFile(me, "/", dir_ / "missing", "m", {}, std::move(cb));
            }),
            std::make_pair(kQVNetworkFailure, int64_t{0}));
  EXPECT_EQ(countOf("5000"), before);
}

// A FIFO or a symbolic link put where the upload's file was fails the
// upload at once: nothing waits for a writer on the FIFO, nothing is read
// through the link, and nothing reaches the service.
TEST_F(FileCallsTransferTest, UploadFromAFifoOrALinkFailsAtOnceWithoutSending) {
  const int64_t me = signIn();
  answer("5000", R"({"files":[{"id":57}]})");
  writeFile(dir_ / "secret.txt", "not for upload");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // The link's target exists and is readable, so a failure must come from the link itself and not
  // from a missing file.
  fs::create_symlink(dir_ / "secret.txt", dir_ / "link");
  for (const char* name : {"pipe", "link"}) {
    SCOPED_TRACE(name);
    const size_t before = countOf("5000");
    // Should the upload wait on the FIFO after all, a writer comes after a
    // while and ends the wait, so the test fails instead of hanging.
    std::atomic<bool> finished{false};
    // Both flags are shared between the test thread and the guard thread, hence atomic.
    std::atomic<bool> hadToRelease{false};
    std::thread guard([&] {
      for (int i = 0; i < 1200 && !finished; ++i) {  // 60 s: a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (finished) return;
      // With O_NONBLOCK, opening a FIFO for writing fails unless some reader has it open. A valid
      // descriptor therefore proves that the upload was waiting there, and opening it also ends
      // that wait.
      const int fd = ::open((dir_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        hadToRelease = true;
        ::close(fd);
      }
    });
    const auto result = waitUpload(
        [&](auto cb) { client_->uploadFile(me, "/", dir_ / name, name, {}, std::move(cb)); });
    // Must be set before the join. The guard then leaves at its next 50 ms check; otherwise the
    // join would last the full 60 seconds.
    finished = true;
    guard.join();
    EXPECT_EQ(result, std::make_pair(kQVNetworkFailure, int64_t{0}));
    EXPECT_FALSE(hadToRelease) << "the upload waited for a writer on the FIFO";
    EXPECT_EQ(countOf("5000"), before);
  }
}

TEST_F(FileCallsTransferTest, UploadRepliesByStatusAndBody) {
  const int64_t me = signIn();
  writeFile(dir_ / "p.jpg", "jpeg");
  // One canned reply with two expected codes, because uploadFile and the photo form do not judge
  // every reply alike.
  struct Case {
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
    QVResult fileCode;
    QVResult photoCode;
  };
  // Only the "not json" row separates the two calls: uploadFile reports a system error, the photo
  // form success. Status 201 counts as a failure, and the id in its body is not handed out. An "e"
  // header of -80 decides the result even with an empty body. An empty file list is a success with
  // id 0.
  const std::vector<Case> cases = {
      {201, R"({"files":[{"id":1}]})", {}, kQVServerUnavailable, kQVServerUnavailable},
      {404, R"({"files":[{"id":1}]})", {}, kQVServerSystemError, kQVServerSystemError},
      {200, "not json", {}, kQVServerSystemError, kQVSuccess},
      {200, "", {{"e", "-80"}}, kQVOutOfQuota, kQVOutOfQuota},
      {200, R"({"files":[]})", {}, kQVSuccess, kQVSuccess},
  };
  for (const auto& c : cases) {
    // Drops the reply of the previous row, so that each row is judged by its own.
    service_->clearFaults();
    answer("5000", c.body, c.headers, c.status);
    auto file = waitUpload(
        [&](auto cb) { client_->uploadFile(me, "/", std::string("x"), "x", {}, std::move(cb)); });
    EXPECT_EQ(file, std::make_pair(c.fileCode, int64_t{0})) << c.status << c.body;
    auto photo = waitUpload([&](auto cb) {
      client_->simpleUploadFile(me, 1, "", dir_ / "p.jpg", "p.jpg", {}, std::move(cb));
    });
    EXPECT_EQ(photo, std::make_pair(c.photoCode, int64_t{0})) << c.status << c.body;
  }
}

TEST_F(FileCallsTransferTest, DownloadReplacesThePathOnlyOnSuccess) {
  const int64_t me = signIn();
  const fs::path target = dir_ / "out.bin";
  writeFile(target, "old content");
  // Each run downloads to the same path, so the file left by one step is the starting state of the
  // next.
  auto download = [&] {
    return waitCode([&](auto cb) {
      client_->simpleDownloadFile(me, 4, 2, target.string(), {}, std::move(cb));
    });
  };

  // Sound form: a refused or broken download leaves the path as it was.
  answer("6000", "error page", {{"e", "-120"}});
  EXPECT_EQ(download(), kQVDataMismatch);
  EXPECT_EQ(readFile(target), "old content");
  service_->clearFaults();
  answer("6000", "error page", {}, 500);
  EXPECT_EQ(download(), kQVServerUnavailable);
  EXPECT_EQ(readFile(target), "old content");
  service_->clearFaults();
  movari::local::Fault shortBody;
  shortBody.command = "6000";
  shortBody.body = randomBytes(100000, 2);
  // The body ends before its announced length. This is reported as a network failure, unlike the
  // two refusals above, which have codes of their own.
  shortBody.shortBody = true;
  service_->addFault(shortBody);
  EXPECT_EQ(download(), kQVNetworkFailure);
  EXPECT_EQ(readFile(target), "old content");

  service_->clearFaults();
  // The size is 5,000,003 bytes, an odd number, so the content cannot divide evenly into chunks of
  // any even size and the tail is covered too.
  const std::string content = randomBytes(5 * 1000 * 1000 + 3, 9);
  answer("6000", content);
  EXPECT_EQ(download(), kQVSuccess);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of random bytes.
  EXPECT_TRUE(readFile(target) == content);
  auto r = lastOf("6000");
  EXPECT_EQ(requestObject(r), json::parse(R"({"files":[{"id":4,"version":2}]})"));
  // Nothing else is left in the folder.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  // The single entry is out.bin. A partial file left by the successful download or by any failed
  // one before it would raise the count.
  EXPECT_EQ(entries, 1u);

  // A folder that does not exist: nothing to save into.
  EXPECT_EQ(waitCode([&](auto cb) {
              client_->simpleDownloadFile(me, 4, 2, (dir_ / "no" / "x").string(), {},
                                          std::move(cb));
            }),
            kQVNetworkFailure);
}

TEST_F(FileCallsTransferTest, ShareLinkCalls) {
  const int64_t me = signIn();
  answer("7400", R"({"share":[{"id":3,"sourceId":9,"siteUrl":"http://s/x","isFolder":1}]})");
  bool done = false;
  std::optional<std::vector<ShareInfo>> shares;
  client_->createNewShare(me, 9, true, std::nullopt, [&](QVResult c, auto list) {
    // Set only on success, so a refused share fails at the pumpUntil assertion and the list is not
    // looked at.
    done = c == kQVSuccess;
    shares = std::move(list);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_TRUE(shares && shares->size() == 1);
  EXPECT_EQ((*shares)[0].siteUrl, "http://s/x");
  EXPECT_EQ(requestObject(lastOf("7400")),
            json::parse(R"({"share":[{"sourceId":9,"isFolder":1}]})"));
  done = false;
  // An empty password is not the same as none: std::nullopt leaves the key out, as above, while an
  // empty string is sent as "password":"".
  client_->createNewShare(me, 9, false, std::string(), [&](QVResult, auto) { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(requestObject(lastOf("7400")),
            json::parse(R"({"share":[{"sourceId":9,"isFolder":0,"password":""}]})"));

  answer("7000", "not json");
  done = false;
  client_->getAllShareInfos(me, [&](QVResult c, auto list) {
    done = true;
    // An unreadable body counts as success with an empty list, not as a missing list.
    EXPECT_EQ(c, kQVSuccess);
    EXPECT_TRUE(list && list->empty());
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));

  answer("7200", "");
  EXPECT_EQ(waitCode([&](auto cb) { client_->closeShare(me, 3, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(requestObject(lastOf("7200")), json::parse(R"({"share":[{"id":3}]})"));

  answer("24000", "");
  EXPECT_EQ(
      waitCode([&](auto cb) { client_->shareToWork("看看", false, "http://s/x", std::move(cb)); }),
      kQVSuccess);
  auto r = lastOf("24000");
  // This call sends plain form fields, with neither a tuid header nor a "c" object. The false
  // argument becomes the scope "private".
  EXPECT_FALSE(r.hasHeader("tuid"));
  EXPECT_EQ(r.form.count("c"), 0u);
  EXPECT_EQ(r.form.at("scope"), "private");
  EXPECT_EQ(r.form.at("content"), "看看");
  EXPECT_EQ(r.form.at("url"), "http://s/x");

  // Lookup: a refusal leaves the record unchanged.
  QVShareInfo info;
  // Filled in beforehand so that the refused lookup can be seen to leave it alone; the later
  // success overwrites the same record.
  info.name = "kept";
  answerPath("/api/share/getInfo", R"({"error":20111})");
  EXPECT_EQ(client_->getShareInfo("abc", info), kQVSourceNotFound);
  EXPECT_EQ(info.name, std::optional<std::string>("kept"));
  service_->clearFaults();
  answerPath("/api/share/getInfo", R"({"error":0,"name":"n","totalSize":12,"hasPassword":true})");
  EXPECT_EQ(client_->getShareInfo("abc", info), kQVSuccess);
  EXPECT_EQ(info.name, std::optional<std::string>("n"));
  EXPECT_EQ(info.totalSize, 12);
  EXPECT_EQ(lastRequest().form.at("info"), "abc");

  // Link for chosen items: command 2000 judged as an OpenAPI reply.
  answer("2000", R"({"error":0,"shareUrl":"http://s/y","takeKey":"k9"})");
  QVDirInfo d1, d2;
  d1.dirID = 1;
  d2.dirID = 2;
  // Both strings start as "old", so the checks show that success replaces each of them.
  std::string link = "old", key = "old";
  EXPECT_EQ(client_->getSharedLinkFromAppSync("app", {d1, d2}, {}, true, link, key), kQVSuccess);
  EXPECT_EQ(link, "http://s/y");
  EXPECT_EQ(key, "k9");
  r = lastOf("2000");
  EXPECT_FALSE(r.hasHeader("tuid"));
  EXPECT_EQ(requestObject(r), json::parse(R"({"dirs":[{"id":1},{"id":2}]})"));
  EXPECT_EQ(r.form.at("appKey"), "app");
  EXPECT_EQ(r.form.at("shouldGenerateCheckCode"), "1");
  service_->clearFaults();
  answer("2000", R"({"error":20004})");
  // link still holds the address from the successful call, which shows that a refusal does not
  // touch it.
  EXPECT_EQ(client_->getSharedLinkFromAppSync("app", {}, {}, false, link, key), kQVNoPrivilege);
  EXPECT_EQ(link, "http://s/y");
  // With no folders and no files the object is {}, without empty lists in it.
  EXPECT_EQ(requestObject(lastOf("2000")), json::object());

  answerPath("/api/space/copyFile", R"({"error":0})");
  // Here an empty password is left out of the form, unlike in createNewShare, which sends it.
  EXPECT_EQ(client_->copyFile("abc", std::string()), kQVSuccess);
  EXPECT_EQ(lastRequest().form.count("password"), 0u);
  EXPECT_EQ(client_->copyFile("abc", std::string("pw")), kQVSuccess);
  // The service records the password in redacted form, so the expected value goes through the same
  // function.
  EXPECT_EQ(lastRequest().form.at("password"), service_->redacted("pw"));
}

// Identifiers travel as one comma-separated field per kind, and a kind with no items has no field
// at all.
TEST_F(FileCallsTransferTest, BatchOperationsSendIdentifierLists) {
  const int64_t me = signIn();
  answerPath("/api/fileops/move", R"({"error":0})");
  answerPath("/api/fileops/remove", R"({"error":0})");
  EXPECT_EQ(client_->move(me, {}, {10, 11}, 5), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.form.count("srcDirIds"), 0u);
  EXPECT_EQ(r.form.at("srcFileIds"), "10,11");
  EXPECT_EQ(r.form.at("destDirId"), "5");
  EXPECT_EQ(r.form.at("spaceid"), std::to_string(me));
  // A move of nothing is still sent and succeeds, and destination 0 is written out, not dropped as
  // if it were unset.
  EXPECT_EQ(client_->move(me, {}, {}, 0), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.form.count("srcFileIds"), 0u);
  EXPECT_EQ(r.form.at("destDirId"), "0");
  EXPECT_EQ(client_->remove(me, {1, 2, 3}, {}), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.form.at("dirIds"), "1,2,3");
  EXPECT_EQ(r.form.count("fileIds"), 0u);
  EXPECT_EQ(r.form.at("direct"), "0");
  EXPECT_EQ(client_->remove(me, {}, {}), kQVSuccess);
  EXPECT_EQ(lastRequest().form.at("direct"), "0");

  service_->clearFaults();
  // The error number in the body decides the result although the status is 400: 20115 becomes
  // kQVInvalidDirID.
  answerPath("/api/fileops/move", R"({"error":20115})", {}, 400);
  EXPECT_EQ(client_->move(me, {1}, {}, 5), kQVInvalidDirID);
  // Signed out: nothing is sent.
  client_->setAccessToken(std::nullopt);
  // Counts requests of every kind, so the comparison below would notice any call at all, not just
  // a remove.
  const size_t before = service_->requests().size();
  EXPECT_EQ(client_->remove(me, {1}, {}), kQVLoginRequired);
  EXPECT_EQ(service_->requests().size(), before);
}

}  // namespace
}  // namespace vx::testing
