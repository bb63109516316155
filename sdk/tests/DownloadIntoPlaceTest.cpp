// Downloads that save a reply body to a caller's path (inbox item, album
// photo, own picture) replace the file only when the reply is accepted. An
// error reply (an error page, a refused body) leaves the existing file as it
// was and no temporary file behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

constexpr const char* kOld = "the file the caller already had";

class DownloadIntoPlaceTest : public ServiceFixture {
 protected:
  struct Call {
    std::string name;
    std::string path;  // the service path the fault answers
    // Starts the download into `dest`; `done` gets the code (the own picture
    // reports nothing: its `done` is never called).
    std::function<void(const std::string& dest, std::function<void(QVResult)> done)> start;
  };
  struct ErrorReply {
    int status;
    std::map<std::string, std::string> headers;
    QVResult code;
  };

  std::vector<Call> calls() {
    return {
        {"inbox item", "/api/inbox/download.do",
         [this](const std::string& dest, auto done) {
           client_->simpleDownloadFile(2, 3, 4, 0, 0, dest, {}, [done](QVResult c) { done(c); });
         }},
        {"album photo", "/stream/photo.do",
         [this](const std::string& dest, auto done) {
           client_->downloadPhoto(1, 2, 0, dest, nullptr, {}, [done](QVResult c) { done(c); });
         }},
        {"own picture", "/getPhoto",
         [this](const std::string& dest, auto) { client_->getOwnHeaderPic(dest); }},
    };
  }
};

TEST_F(DownloadIntoPlaceTest, ErrorRepliesLeaveTheExistingFileAlone) {
  signIn();
  const std::vector<ErrorReply> replies = {
      {500, {}, kQVServerUnavailable},           // a server error page
      {404, {}, kQVServerUnavailable},           // a not-found page
      {200, {{"e", "-200"}}, kQVLoginRequired},  // a refused body
      {200, {{"e", "-120"}}, kQVDataMismatch},   // another refusal
  };
  for (const auto& call : calls()) {
    for (const auto& reply : replies) {
      SCOPED_TRACE(call.name + " status " + std::to_string(reply.status));
      TempFolder dir;
      const std::string dest = dir.file("target.bin");
      { std::ofstream(dest, std::ios::binary) << kOld; }
      service_->clearRequests();
      Fault f;
      f.path = call.path;
      f.status = reply.status;
      f.headers = reply.headers;
      f.body = "<html>error page " + std::to_string(reply.status) + "</html>";
      f.times = 1;
      service_->addFault(f);

      bool done = false;
      QVResult code = 1;
      call.start(dest, [&](QVResult c) {
        done = true;
        code = c;
      });
      if (call.name == "own picture") {
        // It reports nothing: it has finished once its temporary file is gone.
        ASSERT_TRUE(
            pumpUntil([&] { return !service_->requests().empty() && dir.entryCount() == 1; }));
      } else {
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(code, reply.code);
      }
      EXPECT_EQ(TempFolder::read(dest), kOld);
      EXPECT_EQ(dir.entryCount(), 1u) << "no temporary file left behind";
    }
  }
}

}  // namespace
}  // namespace vx::testing
