// A request whose reply is lost is never sent again behind the caller's back.
// The service carries out the request and closes the connection without a
// reply; the caller hears -90 (the outcome is unknown to it) and the service
// saw the request exactly once, also when the request went out on a pooled
// connection that an earlier call had opened. Pooling itself stays: calls in
// a row share one connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/tests/RawHttpPeer.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {
namespace {

using movari::local::Fault;

class LostReplyTest : public ServiceFixture {
 protected:
  size_t countOf(const std::string& command) const {
    size_t n = 0;
    for (const auto& r : service_->requests()) n += r.command() == command ? 1 : 0;
    return n;
  }

  // One asynchronous call that leaves a connection in the client's pool.
  void warmUpPool() {
    bool done = false;
    client_->getQuotaInfo(0, true, [&](QVResult, auto) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }

  // The next request of `command` is carried out, then its connection closes.
  void loseNextReply(const std::string& command) {
    Fault f;
    f.command = command;
    f.dropConnection = true;
    f.handleFirst = true;
    f.times = 1;
    service_->addFault(f);
  }
};

TEST_F(LostReplyTest, CarriedOutWritesWithLostRepliesGiveNetworkFailureAndAreSentOnce) {
  const int64_t me = signIn();
  const int64_t fileID = service_->putFileAt(me, "/gone.txt", "bytes");
  ASSERT_NE(fileID, 0);
  struct Case {
    std::string name;
    std::string command;
    std::function<void(std::function<void(QVResult)>)> start;
  };
  const std::vector<Case> cases = {
      {"addDir", "10",
       [&](auto done) {
         client_->addDir(me, 0, "made", [done](QVResult c, int64_t) { done(c); });
       }},
      {"removeFile", "700",
       [&](auto done) { client_->removeFile(me, fileID, 1, [done](QVResult c) { done(c); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    warmUpPool();
    service_->clearRequests();
    loseNextReply(c.command);
    int calls = 0;
    QVResult code = 1;
    c.start([&](QVResult got) {
      ++calls;
      code = got;
    });
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    EXPECT_EQ(code, kQVNetworkFailure);
    // A later call's completion comes through the same queue: nothing of the
    // lost one can still be on its way.
    warmUpPool();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(countOf(c.command), 1u) << "the request went out once";
  }
  // Both were carried out, exactly once.
  const auto tree = service_->treeOf(me);
  EXPECT_EQ(tree.count("/made/"), 1u);
  EXPECT_EQ(tree.count("/gone.txt"), 0u);
}

TEST_F(LostReplyTest, AsynchronousCallsInARowShareOneConnection) {
  RawHttpPeer peer;
  MovariAPIClient c(ServiceConfig::forService(peer.baseURL(), peer.baseURL()), &mainQueue_);
  for (int i = 0; i < 3; ++i) {
    bool done = false;
    QVResult code = 1;
    c.getQuotaInfo(0, true, [&](QVResult got, auto) {
      code = got;
      done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(code, kQVSuccess);
  }
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.connectionCount(), 1);
}

}  // namespace
}  // namespace vx::testing
