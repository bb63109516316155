// Calls that hand their request to the caller: a cancel through that handle
// ends the call as a request without a reply (-90), exactly once, and a
// cancelled download leaves no file behind. Only the chunk send and receive
// tell a cancel apart (-91; covered with the chunk calls).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/QVContact.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

class CancelledRequestTest : public ServiceFixture {
 protected:
  size_t countAt(const std::string& command, const std::string& path) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) {
      if (command.empty() ? r.path == path : r.command() == command) ++n;
    }
    return n;
  }
};

TEST_F(CancelledRequestTest, CancelThroughTheHandleGivesNetworkFailureOnce) {
  signIn();
  TempFolder dir;
  TempFolder sources;
  const std::string source = sources.file("s.bin");
  std::ofstream(source, std::ios::binary) << std::string(100000, 's');
  struct Case {
    std::string name;
    std::string command;  // legacy command, or empty for `path`
    std::string path;
    // Starts the call; the callback records the code.
    std::function<std::shared_ptr<HttpRequest>(std::function<void(QVResult)>)> start;
  };
  const std::vector<Case> cases = {
      {"chunkUpload", "", "/api/file/chunkUpload",
       [&](auto done) {
         return client_->chunkUpload("abc", 1, 0, 0, "/", "a.bin", 3, 0, "", 0, {},
                                     [done](QVResult c, int64_t) { done(c); });
       }},
      {"uploadPhoto", "", "/api/photo/upload",
       [&](auto done) {
         return client_->uploadPhoto(std::string("jpeg"), "", "p.jpg", 1400000000, "uk", 4, {},
                                     [done](QVResult c, int64_t) { done(c); });
       }},
      {"downloadPhoto", "", "/stream/photo.do",
       [&](auto done) {
         return client_->downloadPhoto(1, 2, 1, "", std::make_shared<std::string>(), {},
                                       [done](QVResult c) { done(c); });
       }},
      {"getThumbnailData", "", "/downloadImage.do",
       [&](auto done) {
         return client_->getThumbnailData(1, 2, "N120x90", [done](QVResult c, auto) { done(c); });
       }},
      {"inbox simpleDownloadFile", "", "/api/inbox/download.do",
       [&](auto done) {
         return client_->simpleDownloadFile(1, 2, 3, 0, 0, dir.file("item.bin"), {},
                                            [done](QVResult c) { done(c); });
       }},
      {"whole-file upload", "5000", "",
       [&](auto done) {
         return client_->uploadFile(1, "/", std::string("whole"), "w.bin", {},
                                    [done](QVResult c, int64_t) { done(c); });
       }},
      {"whole-file upload from disk", "5000", "",
       [&](auto done) {
         return client_->uploadFile(1, "/", std::filesystem::path(source), "s.bin", {},
                                    [done](QVResult c, int64_t) { done(c); });
       }},
      {"whole-file download", "6000", "",
       [&](auto done) {
         return client_->simpleDownloadFile(1, 4, 2, dir.file("whole.bin"), {},
                                            [done](QVResult c) { done(c); });
       }},
      {"searchPeople", "22000", "",
       [&](auto done) {
         return client_->searchPeople("bob", 0, 10, [done](QVResult c, auto) { done(c); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    movari::local::Fault slow;
    slow.command = c.command;
    slow.path = c.path;
    slow.delayMs = 20000;
    slow.body = "";
    slow.times = 1;
    service_->addFault(slow);
    int calls = 0;
    QVResult code = 1;
    auto request = c.start([&](QVResult got) {
      ++calls;
      code = got;
    });
    ASSERT_TRUE(request);
    ASSERT_TRUE(pumpUntil([&] { return countAt(c.command, c.path) == 1; }));
    request->cancel();
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    EXPECT_EQ(code, kQVNetworkFailure);
    // A later request's completion passes through the same queue: no second
    // call of the cancelled one can still be waiting behind it.
    bool probed = false;
    client_->getUserInfo([&](QVResult, auto) { probed = true; });
    ASSERT_TRUE(pumpUntil([&] { return probed; }));
    EXPECT_EQ(calls, 1);
    service_->clearRequests();
  }
  EXPECT_EQ(dir.entryCount(), 0u) << "a cancelled download leaves no file behind";
}

}  // namespace
}  // namespace vx::testing
