// The push client's protocol over real HTTP: the local service's fault
// injection scripts each reply of the push path, so every branch of the
// connection protocol is reached in order; re-polls are driven by a manual
// clock.
#include <gtest/gtest.h>

#include "foundation/base/DateExtension.h"
#include "sdk/PushWire.h"
#include "sdk/tests/PushFixture.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConnReply = "{'cmd':'conn','sid':77}";
constexpr const char* kClose = "{'cmd':'close'}";

class PushClientTest : public PushFixture {
 protected:
  // Pumps until the run has ended with nothing in flight (the waits after
  // quick replies pass on the manual clock).
  bool waitClosed(size_t requests) {
    return pumpAdvancing([&] {
      return pushRequests().size() >= requests && push_->curRequest() == nullptr &&
             push_->curStatus() == MovariPushAPIClient::kStatusClosed;
    });
  }

  // A run that ended is over: whatever it left scheduled, run on the
  // manual clock, sends no request and calls no block.
  void expectNothingFollows() {
    const size_t requests = pushRequests().size();
    const size_t calls = calls_.size();
    const size_t gaps = gaps_.size();
    const int failures = failures_;
    for (int i = 0; i < 20; ++i) {
      auto due = pushQueue_.nextDueIn();
      if (!due) break;
      clock_.advance(*due);
      pushQueue_.drain();
      EXPECT_EQ(push_->curRequest(), nullptr);
    }
    EXPECT_FALSE(pushQueue_.nextDueIn().has_value()) << "the ended run keeps scheduling";
    EXPECT_EQ(pushRequests().size(), requests);
    EXPECT_EQ(calls_.size(), calls);
    EXPECT_EQ(gaps_.size(), gaps);
    EXPECT_EQ(failures_, failures);
  }
};

TEST_F(PushClientTest, ConnThenPollCarryNickSidAndWatchedIdsOwnLast) {
  replyOnce(kConnReply);
  replyOnce(kClose);
  push_->initWithUserID(5, std::vector<int64_t>{7, 9});
  ASSERT_TRUE(waitClosed(2));

  auto r = pushRequests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].query["cmd"], "conn");
  EXPECT_EQ(r[0].query["nick"], "5");
  EXPECT_EQ(r[0].query.count("sid"), 0u);
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_EQ(r[1].query["cmd"], "polling");
  EXPECT_EQ(r[1].query["nick"], "5");
  EXPECT_EQ(r[1].query["sid"], "77");
  EXPECT_EQ(r[1].query["cid"], "7,9,5");
  EXPECT_EQ(push_->cidString(), "7,9,5");
  EXPECT_EQ(push_->targetUserIDs(), (std::vector<int64_t>{7, 9, 5}));
  EXPECT_EQ(push_->sidNumber(), 77);
  // "close" stops the loop without any callback and schedules nothing.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
  EXPECT_FALSE(pushQueue_.nextDueIn().has_value());
}

TEST_F(PushClientTest, ItemsOfOneReplyAccumulateFlagsAndChangedIds) {
  struct Case {
    const char* data;
    std::vector<PushCall> expected;
  };
  const std::vector<Case> cases = {
      {"[{'cid':11,'type':2},{'cid':12,'type':1}]",
       {{false, false, false, {11}}, {false, false, false, {11, 12}}}},
      {"[{'cid':5,'type':2}]", {{false, false, false, {5}}}},
      {"[{'cid':5,'type':1},{'cid':5,'type':8}]",
       {{true, false, false, {}}, {true, false, true, {}}}},
      {"[{'cid':5,'type':4},{'cid':7,'type':4}]",
       {{false, true, false, {}}, {false, true, false, {7}}}},
      {"[{'cid':5,'type':16}]", {{false, false, false, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    service_->clearFaults();
    calls_.clear();
    replyOnce(kConnReply);
    replyOnce(std::string("{'cmd':'polling','data':") + c.data + "}");
    push_->initWithUserID(5, std::vector<int64_t>{7});
    ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));
    EXPECT_EQ(calls_, c.expected);
    push_->stopListen();
    pushQueue_.clear();
  }
}

TEST_F(PushClientTest, EmptyDataRepollsAfterTwoSecondsMissingDataAtOnce) {
  replyOnce(kConnReply);
  replyOnce("{'cmd':'polling'}");
  replyOnce("{'cmd':'polling','data':[]}");
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);

  // The reply without "data" is followed by a poll at once: the clock stays.
  ASSERT_TRUE(pumpPush([&] {
    return pushRequests().size() == 3 && push_->curRequest() == nullptr &&
           pushQueue_.nextDueIn().has_value();
  }));
  EXPECT_EQ(pushRequests()[2].query["cmd"], "polling");
  EXPECT_EQ(*pushQueue_.nextDueIn(), 2000ms);
  EXPECT_TRUE(calls_.empty()) << "an empty item list calls nothing";

  clock_.advance(1999ms);
  pushQueue_.drain();
  EXPECT_EQ(push_->curRequest(), nullptr) << "no poll before 2 s";

  // The re-poll is due at 2 s (its reply may already be back when this
  // thread looks, so the service's log tells).
  clock_.advance(1ms);
  ASSERT_TRUE(pumpPush([&] { return pushRequests().size() == 4; })) << "no re-poll at 2 s";
  ASSERT_TRUE(waitClosed(4));
  EXPECT_EQ(pushRequests().size(), 4u);
  EXPECT_EQ(pushRequests()[3].query["cmd"], "polling");
}

TEST_F(PushClientTest, SixFailedPollsRetriedAndASuccessResetsTheCount) {
  replyOnce(kConnReply);
  statusOnce(500, 3);
  replyOnce("{'cmd':'polling'}");
  statusOnce(503, 3);
  statusOnce(404, 3);
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(waitClosed(12));
  EXPECT_EQ(pushRequests().size(), 12u);
  EXPECT_EQ(failures_, 0);
  EXPECT_EQ(push_->networkRetryTimes(), 0);
}

TEST_F(PushClientTest, SeventhFailedPollIsReportedAndNothingFollows) {
  replyOnce(kConnReply);
  statusOnce(500, 4);
  statusOnce(502, 3);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(pumpAdvancing([&] { return failures_ > 0; }));
  pushQueue_.drain();
  EXPECT_EQ(failures_, 1);
  EXPECT_EQ(pushRequests().size(), 8u);
  EXPECT_EQ(push_->networkRetryTimes(), 7);
  EXPECT_EQ(push_->curRequest(), nullptr);
  expectNothingFollows();
  EXPECT_TRUE(sink_->contains("network error!!"));
}

TEST_F(PushClientTest, DroppedPollsCountAsFailedPolls) {
  replyOnce(kConnReply);
  dropOnce(-1);  // every later request: the connection closes without a reply
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(pumpAdvancing([&] { return failures_ > 0; }));
  pushQueue_.drain();
  EXPECT_EQ(failures_, 1);
  EXPECT_EQ(push_->networkRetryTimes(), 7);
  EXPECT_EQ(push_->curRequest(), nullptr);
  // The conn and seven polls, each sent once: the transport never resends a
  // request whose pooled connection closed unanswered.
  EXPECT_EQ(pushRequests().size(), 8u);
}

TEST_F(PushClientTest, FailedConnIsReportedWithoutRetry) {
  for (bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "dropped" : "status 500");
    service_->clearFaults();
    service_->clearRequests();
    failures_ = 0;
    push_ = makePush();  // a fresh connection, so a dropped one is not resent
    if (drop) {
      dropOnce();
    } else {
      statusOnce(500);
    }
    push_->initWithUserID(5, std::nullopt);
    ASSERT_TRUE(pumpPush([&] { return failures_ > 0; }));
    pushQueue_.drain();
    EXPECT_EQ(failures_, 1);
    EXPECT_EQ(pushRequests().size(), 1u);
    EXPECT_EQ(push_->curRequest(), nullptr);
  }
}

// A conn after "reconn" goes out on the pooled connection of the poll
// before it; a service that closes that connection without a reply (it was
// ending it as idle) gets the conn once more on a fresh connection, and the
// run goes on. Closed there too, the conn fails as any other.
TEST_F(PushClientTest, AConnWhosePooledConnectionClosedUnansweredGoesOnceMore) {
  for (int drops : {1, 2}) {
    SCOPED_TRACE(drops);
    service_->clearFaults();
    service_->clearRequests();
    failures_ = 0;
    push_ = makePush();
    replyOnce("{'cmd':'conn','sid':1}");
    replyOnce("{'cmd':'reconn'}");
    dropOnce(drops);
    replyOnce("{'cmd':'conn','sid':2}");
    replyOnce(kClose);
    push_->initWithUserID(5, std::nullopt);
    if (drops == 1) {
      ASSERT_TRUE(waitClosed(5));
      const auto r = pushRequests();
      ASSERT_EQ(r.size(), 5u);
      EXPECT_EQ(r[2].query.at("cmd"), "conn");
      EXPECT_EQ(r[3].query.at("cmd"), "conn");
      EXPECT_EQ(r[4].query.at("sid"), "2");
      EXPECT_EQ(failures_, 0);
    } else {
      ASSERT_TRUE(pumpAdvancing([&] { return failures_ > 0; }));
      pushQueue_.drain();
      EXPECT_EQ(failures_, 1);
      EXPECT_EQ(pushRequests().size(), 4u) << "sent twice, not more";
      EXPECT_EQ(push_->curRequest(), nullptr);
    }
  }
}

// A connection identifier beyond the 64-bit range names no connection: the
// conn is refused (the failed block runs, nothing is polled); identifiers in
// range, whole numbers written with a fraction included, travel as decimals.
TEST_F(PushClientTest, ConnWithASidOutOfRangeIsRefused) {
  for (const char* sid : {"1e30", "-1e30", "18446744073709551616", "9223372036854775808"}) {
    SCOPED_TRACE(sid);
    service_->clearFaults();
    service_->clearRequests();
    failures_ = 0;
    push_ = makePush();
    replyOnce(std::string("{'cmd':'conn','sid':") + sid + "}");
    push_->initWithUserID(5, std::nullopt);
    ASSERT_TRUE(pumpPush([&] { return failures_ > 0; }));
    pushQueue_.drain();
    EXPECT_EQ(failures_, 1);
    EXPECT_EQ(pushRequests().size(), 1u) << "no poll follows";
    EXPECT_EQ(push_->curRequest(), nullptr);
  }
  for (const auto& [sid, text] : std::vector<std::pair<std::string, std::string>>{
           {"9223372036854775807", "9223372036854775807"}, {"12.0", "12"}, {"-3", "-3"}}) {
    SCOPED_TRACE(sid);
    service_->clearFaults();
    service_->clearRequests();
    failures_ = 0;
    push_ = makePush();
    replyOnce("{'cmd':'conn','sid':" + sid + "}");
    replyOnce(kClose);
    push_->initWithUserID(5, std::nullopt);
    ASSERT_TRUE(waitClosed(2));
    EXPECT_EQ(pushRequests()[1].query["sid"], text);
    EXPECT_EQ(failures_, 0);
  }
}

TEST_F(PushClientTest, ServerCommandsConnReconnAndUnknown) {
  // "reconn": a new connection (sid forgotten), then polling with its sid.
  replyOnce("{'cmd':'conn','sid':1}");
  replyOnce("{'cmd':'reconn'}");
  replyOnce("{'cmd':'conn','sid':2}");
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(waitClosed(4));
  auto r = pushRequests();
  EXPECT_EQ(r[2].query["cmd"], "conn");
  EXPECT_EQ(r[3].query["sid"], "2");

  // "conn": connect again, keeping the sid until the new reply replaces it.
  service_->clearRequests();
  replyOnce("{'cmd':'conn','sid':'s-1'}");
  replyOnce("{'cmd':'conn'}");
  replyOnce("{'cmd':'conn','sid':3}");
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(waitClosed(4));
  r = pushRequests();
  EXPECT_EQ(r[1].query["sid"], "s-1") << "a text sid travels as it came";
  EXPECT_EQ(r[2].query["cmd"], "conn");
  EXPECT_EQ(r[3].query["sid"], "3");

  // An unknown command or an unreadable body ends the run quietly.
  for (const char* body : {"{'cmd':'whatever'}", "<html>busy</html>"}) {
    SCOPED_TRACE(body);
    service_->clearRequests();
    replyOnce(kConnReply);
    replyOnce(body);
    push_->initWithUserID(5, std::nullopt);
    ASSERT_TRUE(pumpPush([&] {
      return pushRequests().size() == 2 && push_->curRequest() == nullptr &&
             push_->curStatus() == MovariPushAPIClient::kStatusPoll;
    }));
    pushQueue_.drain();
    EXPECT_EQ(push_->curRequest(), nullptr);
    expectNothingFollows();
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
}

TEST_F(PushClientTest, AddConnAndRemoveConnCancelThePollInFlightWithoutCallback) {
  const std::string itemReply = "{'cmd':'polling','data':[{'cid':7,'type':2}]}";
  replyOnce(kConnReply);
  replyOnce(itemReply, 1500);
  replyOnce(itemReply, 1500);
  replyOnce(kClose);
  push_->initWithUserID(5, std::vector<int64_t>{7});
  ASSERT_TRUE(waitForPushRequests(2));  // the first poll is held by the service

  push_->addConn(9);
  ASSERT_TRUE(waitForPushRequests(3));
  push_->removeConn(7);
  ASSERT_TRUE(waitClosed(4));

  auto r = pushRequests();
  EXPECT_EQ(r[1].query["cid"], "7,5");
  EXPECT_EQ(r[2].query["cid"], "7,5,9");
  EXPECT_EQ(r[3].query["cid"], "5,9");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(r[i].query["sid"], "77") << "the run continues";
  // Let the service finish both held replies; neither reaches the client.
  ASSERT_TRUE(pumpPush([&] {
    auto all = pushRequests();
    return all[1].status != 0 && all[2].status != 0;
  }));
  pushQueue_.drain();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(failures_, 0);
  EXPECT_EQ(push_->networkRetryTimes(), 0);
}

TEST_F(PushClientTest, StoppedListenerNeverPollsAgain) {
  replyOnce(kConnReply);
  replyOnce("{'cmd':'polling','data':[{'cid':7,'type':2}]}");
  push_->initWithUserID(5, std::vector<int64_t>{7});
  ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));
  ASSERT_EQ(calls_.size(), 1u);

  push_->stopListen();
  EXPECT_EQ(push_->userID(), 0);
  EXPECT_TRUE(push_->targetUserIDs().empty());
  EXPECT_EQ(push_->sidNumber(), 0);

  clock_.advance(2s);
  pushQueue_.drain();
  EXPECT_EQ(push_->curRequest(), nullptr) << "the re-poll of the stopped run is dropped";
  clock_.advance(60s);
  pushQueue_.drain();
  EXPECT_EQ(push_->curRequest(), nullptr);
  EXPECT_EQ(pushRequests().size(), 2u);
}

// The engine stopped (for a new selection, say) leaves a team space or joins
// one before its next run: no request goes out as no user, which the service
// would refuse and the failed block would report as a lost network.
TEST_F(PushClientTest, SpacesJoinedOrLeftWhileStoppedSendNothing) {
  replyOnce(kConnReply);
  push_->initWithUserID(5, std::vector<int64_t>{7});
  ASSERT_TRUE(waitForPushRequests(2));  // the poll is held by the service
  push_->stopListen();

  push_->removeConn(7);
  EXPECT_EQ(push_->curRequest(), nullptr) << "a request went out after the stop";
  push_->addConn(9);
  EXPECT_EQ(push_->curRequest(), nullptr) << "a request went out after the stop";
  expectNothingFollows();
  EXPECT_EQ(failures_, 0);
}

TEST_F(PushClientTest, RestartedRunOrAddConnKeepsASinglePollLoop) {
  // A new run while the old one waits for its re-poll: only the new run polls.
  replyOnce(kConnReply);
  replyOnce("{'cmd':'polling','data':[]}");
  replyOnce("{'cmd':'conn','sid':88}");
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));
  push_->initWithUserID(6, std::nullopt);
  ASSERT_TRUE(waitClosed(4));
  clock_.advance(2s);
  pushQueue_.drain();
  EXPECT_EQ(push_->curRequest(), nullptr);
  EXPECT_EQ(pushRequests().size(), 4u);

  // addConn while a re-poll is pending: the new poll schedules its own
  // re-poll; when both come due only one poll is sent.
  service_->clearRequests();
  replyOnce(kConnReply);
  replyOnce("{'cmd':'polling','data':[]}");
  replyOnce("{'cmd':'polling','data':[]}");
  replyOnce(kClose);
  push_->initWithUserID(5, std::nullopt);
  ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));
  push_->addConn(8);
  ASSERT_TRUE(
      pumpPush([&] { return pushRequests().size() == 3 && push_->curRequest() == nullptr; }));
  clock_.advance(2s);
  ASSERT_TRUE(waitClosed(4));
  EXPECT_EQ(pushRequests()[3].query["cid"], "5,8");
  clock_.advance(2s);
  pushQueue_.drain();
  EXPECT_EQ(pushRequests().size(), 4u);
  EXPECT_EQ(push_->curRequest(), nullptr);
}

// Content texts of cast items as they arrive inside a single-quoted reply.
TEST_F(PushClientTest, CastItemContentIsRepairedIntoADemo) {
  const int64_t castListener = 1000000042;
  const std::vector<std::string> contents = {
      // A stray quote before the stream info's closing brace, ahead of "fileId".
      R"({\'action\':\'createDemoSessionSuccess\',\'demoId\':\'12\',)"
      R"(\'desktopInfo\':\'{streamID:s1\'}\',\'fileId\':3,\'demoCreated\':1388631845000})",
      // Quotes escaped once more inside the content.
      R"({\\\'action\\\':\\\'createDemoSessionSuccess\\\',\\\'demoId\\\':\\\'12\\\',)"
      R"(\\\'desktopInfo\\\':\\\'{streamID:s1}\\\',\\\'fileId\\\':3,)"
      R"(\\\'demoCreated\\\':1388631845000})",
  };
  const std::vector<std::string> streamInfo = {"{streamID:s1'}", "{streamID:s1}"};
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    service_->clearFaults();
    calls_.clear();
    demos_.clear();
    replyOnce(kConnReply);
    replyOnce("{'cmd':'polling','data':[{'cid':" + std::to_string(castListener) +
              ",'type':256,'content':'" + contents[i] + "'}]}");
    push_->initWithUserID(castListener, std::nullopt);
    ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));
    ASSERT_EQ(demos_.size(), 1u);
    const Demo& d = demos_[0];
    EXPECT_EQ(d.action, "createDemoSessionSuccess");
    EXPECT_EQ(d.demoId, "12");
    EXPECT_EQ(d.desktopInfo, streamInfo[i]);
    EXPECT_EQ(d.fileId, 3);
    ASSERT_TRUE(d.demoCreated);
    EXPECT_EQ(millisFromDate(*d.demoCreated), 1388631845000);
    ASSERT_TRUE(d.gmtModified) << "a missing time reads as 0";
    EXPECT_EQ(millisFromDate(*d.gmtModified), 0);
    // The completion block still runs after the cast item, flags untouched.
    EXPECT_EQ(calls_, (std::vector<PushCall>{{}}));
    push_->stopListen();
    pushQueue_.clear();
  }
}

TEST_F(PushClientTest, ProbeUsesTheConnAddressAndChangesNothing) {
  replyOnce(kConnReply);
  replyOnce("{'cmd':'polling','data':[]}");
  push_->initWithUserID(5, std::vector<int64_t>{7});
  ASSERT_TRUE(pumpPush([&] { return pushQueue_.nextDueIn().has_value(); }));

  struct Case {
    int status;
    bool drop;
    QVResult expected;
  };
  for (const Case& c : {Case{200, false, kQVSuccess}, Case{503, false, kQVNetworkFailure},
                        Case{0, true, kQVNetworkFailure}}) {
    service_->clearRequests();
    if (c.drop) {
      dropOnce();
    } else {
      statusOnce(c.status);
    }
    EXPECT_EQ(push_->testPushServerStatus(), c.expected) << c.status;
    auto r = pushRequests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].query["cmd"], "conn");
    EXPECT_EQ(r[0].query["nick"], "5");
  }
  EXPECT_EQ(push_->userID(), 5);
  EXPECT_EQ(push_->sidNumber(), 77);
  EXPECT_EQ(push_->curStatus(), MovariPushAPIClient::kStatusPoll);
  EXPECT_TRUE(pushQueue_.nextDueIn().has_value());
}

TEST(PushWire, QuoteSwapAndCastRepair) {
  EXPECT_EQ(push::replaceSingleQuotes("{'a':'b'}"), R"({"a":"b"})");
  EXPECT_EQ(push::repairCastContent(R"({\"a\":1})"), R"({"a":1})");
  EXPECT_EQ(push::repairCastContent(R"({"x":"y"}","fileId":1,"z":"w"}","fileId":2})"),
            R"({"x":"y'}","fileId":1,"z":"w'}","fileId":2})");
  EXPECT_EQ(push::repairCastContent(R"({"x":"y"}","other":1})"), R"({"x":"y"}","other":1})")
      << "only ahead of fileId";
  EXPECT_EQ(push::sidText(nlohmann::json(12)), "12");
  EXPECT_EQ(push::sidText(nlohmann::json("ab")), "ab");
  EXPECT_EQ(push::sidText(nlohmann::json()), "");
  EXPECT_EQ(push::pollURL("http://h/sub", 5, "a&b", "7,5"),
            "http://h/sub?cmd=polling&nick=5&sid=a%26b&cid=7,5");
}

}  // namespace
}  // namespace vx::testing
