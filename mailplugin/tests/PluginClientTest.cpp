// The plug-in client's user and tokens are replaced on the main thread while
// listings read them on another: a listing never sends one answer's user
// with another answer's token.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mailplugin/tests/ServiceFixture.h"

namespace vx::mail {
namespace {

class PluginClientTest : public test::MailServiceFixture {};

TEST_F(PluginClientTest, ListingsSeeUserAndTokenOfTheSameAnswer) {
  const int64_t bobID = service_->addAccount("bob", "pw-bob");
  ASSERT_NE(bobID, 0);
  MovariAPIClient bobLogin(config());
  ASSERT_EQ(bobLogin.loginWithName("bob", "pw-bob", "ALL", std::nullopt), kQVSuccess);
  const std::string bobToken = bobLogin.accessToken().value_or("");
  ASSERT_NE(service_->createFolderAt(userID_, "/alice-only/"), 0);
  ASSERT_NE(service_->createFolderAt(bobID, "/bob-only/"), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> listings{0};
  std::atomic<int> failures{0};
  std::atomic<int> foreign{0};
  std::thread reader([&] {
    while (!stop) {
      std::vector<QVDirInfo> folders;
      std::vector<QVFileInfo> files;
      if (client_->getServerDirSync(0, folders, files) != kQVSuccess) {
        ++failures;
      } else if (folders.size() != 1) {
        ++foreign;
      }
      ++listings;
    }
  });
  // A user's token only opens that user's space: a listing that mixed the
  // two answers would be refused.
  // Switches until the reader has listed 40 times meanwhile (60 s at most,
  // for a loaded machine that runs the reader seldom).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; listings < 40 && std::chrono::steady_clock::now() < limit; ++i) {
    if (i % 2 == 0) {
      client_->loginWithUserID(userID_, accessToken_, refreshToken_);
    } else {
      client_->loginWithUserID(bobID, bobToken, std::nullopt);
    }
    std::this_thread::yield();
  }
  stop = true;
  reader.join();
  EXPECT_GE(listings.load(), 40);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(foreign.load(), 0);
}

}  // namespace
}  // namespace vx::mail
