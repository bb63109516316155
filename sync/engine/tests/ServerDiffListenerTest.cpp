// The server listener on a real push client of the local service, started
// through the real sync sources and the engine's listener wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"
#include "sdk/tests/PushFixture.h"
#include "sdk/tests/TempFolder.h"
#include "sync/engine/ChangeListeners.h"
#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/ServerDiffListener.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/RecordingSyncHub.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx::testing {
namespace {

using namespace std::chrono_literals;

class ServerDiffListenerTest : public PushFixture {
 protected:
  void SetUp() override {
    PushFixture::SetUp();
    alice_ = signIn();
    bob_ = service_->addAccount("bob", "pw-bob");
    team_ = service_->createGroup(bob_, "Design");
    ASSERT_TRUE(service_->addGroupMember(team_, alice_));

    root_ = folder_.path() + "/root/";
    std::filesystem::create_directories(root_);
    store_ = std::make_unique<DBAccessor>(folder_.file("movari.db"), SecretStore::shared());
    ASSERT_EQ(store_->initDB([] {}), kQVSuccess);
    store_->initWithUserID(alice_, root_);
    store_->setGlobalSetting("curUserID", std::to_string(alice_));
    UserSettingInfo settings;
    settings.userID = alice_;
    settings.rootDir = root_;
    store_->setUserSettingInfo(settings);
    SyncSource self;
    self.userID = alice_;
    store_->addGroup(self, true);
    SyncSource team;
    team.userID = team_;
    team.userType = kGroupSourceUserType;
    team.groupName = "Design";
    store_->addGroup(team, false);

    server_ = std::make_unique<ServerDiffListener>(*push_, hub_, clock_);
    local_ = std::make_unique<LocalDiffListener>(clock_, nullptr);
    listeners_ = std::make_unique<ChangeListeners>(*local_, *server_, [this] { ++netErrors_; });
    recent_ = std::make_unique<RecordFileHelper>(*store_);
    sources_ =
        std::make_unique<SyncSourceDataManager>(*store_, *client_, listeners_.get(), recent_.get());
  }

  void TearDown() override {
    sources_.reset();
    recent_.reset();
    listeners_.reset();
    local_.reset();
    server_.reset();
    store_.reset();
    PushFixture::TearDown();
  }

  bool waitHeld() {
    return pumpPush([&] { return service_->heldPollCount() >= 1 && push_->curRequest(); });
  }
  // Pumps (moving the clock over re-poll waits) until a poll sent after
  // `requestsBefore` push requests is held by the service: only then does a
  // new item surely reach the listener (an item published while an older,
  // already cancelled poll is still held would go to that poll).
  bool waitFreshPoll(size_t requestsBefore) {
    return pumpRepolling([&] {
      return pushRequests().size() > requestsBefore && service_->heldPollCount() >= 1 &&
             push_->curRequest() != nullptr;
    });
  }
  // Pumps (moving the clock over any re-poll wait) until `done`.
  bool pumpRepolling(const std::function<bool()>& done) {
    return pumpPush([&] {
      if (pushQueue_.nextDueIn().has_value()) clock_.advance(MovariPushAPIClient::kRepollDelay);
      return done();
    });
  }
  // Pumps until the space query answers yes, then gives its identifiers.
  std::vector<int64_t> waitModified() {
    std::vector<int64_t> ids;
    pumpRepolling([&] { return server_->isModified(serverStamp_, ids); });
    return ids;
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t team_ = 0;
  TempFolder folder_;
  std::string root_;
  std::unique_ptr<DBAccessor> store_;
  RecordingSyncHub hub_;
  std::unique_ptr<ServerDiffListener> server_;
  std::unique_ptr<LocalDiffListener> local_;
  std::unique_ptr<ChangeListeners> listeners_;
  std::unique_ptr<RecordFileHelper> recent_;
  std::unique_ptr<SyncSourceDataManager> sources_;
  int netErrors_ = 0;
  int64_t serverStamp_ = 0;
};

TEST_F(ServerDiffListenerTest, AChangeOnTheServiceStampsItsSpace) {
  sources_->initAllData();
  ASSERT_TRUE(waitHeld());

  // Right after a start every query reports once.
  int64_t messageStamp = 0;
  int64_t groupStamp = 0;
  std::vector<int64_t> ids;
  EXPECT_TRUE(server_->isNewMessageAvailable(messageStamp));
  EXPECT_TRUE(server_->isGroupChanged(groupStamp));
  EXPECT_TRUE(server_->isModified(serverStamp_, ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{alice_, team_}));
  EXPECT_FALSE(server_->isNewMessageAvailable(messageStamp));
  EXPECT_FALSE(server_->isGroupChanged(groupStamp));
  EXPECT_FALSE(server_->isModified(serverStamp_, ids));
  EXPECT_TRUE(ids.empty());

  // A change inside the team space stamps that space only.
  service_->spaceChanged(team_);
  EXPECT_EQ(waitModified(), std::vector<int64_t>{team_});
  EXPECT_FALSE(server_->isModified(serverStamp_, ids));

  // The own space.
  ASSERT_TRUE(waitFreshPoll(0));
  service_->spaceChanged(alice_);
  EXPECT_EQ(waitModified(), std::vector<int64_t>{alice_});

  // A message and a change of the team list stamp their own bases.
  ASSERT_TRUE(waitFreshPoll(0));
  ASSERT_NE(service_->addMessage(alice_, "你好", "http://example.test/m"), 0);
  ASSERT_TRUE(pumpRepolling([&] { return server_->isNewMessageAvailable(messageStamp); }));
  EXPECT_FALSE(server_->isGroupChanged(groupStamp));
  ASSERT_TRUE(waitFreshPoll(0));
  ASSERT_TRUE(service_->renameGroup(team_, "Studio"));
  ASSERT_TRUE(pumpRepolling([&] { return server_->isGroupChanged(groupStamp); }));

  // The network-drive item asks the hub for a forced remount.
  ASSERT_TRUE(waitFreshPoll(0));
  service_->pushEvent(alice_, 8);
  ASSERT_TRUE(pumpRepolling([&] { return hub_.count("mount force") == 1; }));
  EXPECT_EQ(netErrors_, 0);
}

TEST_F(ServerDiffListenerTest, JoinedSpacesAreStampedAtOnceAndLeftOnesForgotten) {
  sources_->initAllData();
  ASSERT_TRUE(waitHeld());
  std::vector<int64_t> ids;
  EXPECT_TRUE(server_->isModified(serverStamp_, ids));

  // Joining on the service announces a new team list; let that pass first.
  int64_t groupStamp = 0;
  EXPECT_TRUE(server_->isGroupChanged(groupStamp));
  int64_t other = service_->createGroup(bob_, "Ops");
  ASSERT_TRUE(service_->addGroupMember(other, alice_));
  ASSERT_TRUE(pumpRepolling([&] { return server_->isGroupChanged(groupStamp); }));
  ASSERT_TRUE(waitFreshPoll(0));

  // A minute after the last look at every space (gaps closer together are
  // looked at together, later).
  clock_.advance(MovariPushAPIClient::kMaxBackoff);
  sources_->addSyncSource(other, "Ops", kGroupSourceUserType);
  // Listed by the next query even without a push item.
  EXPECT_TRUE(server_->isModified(serverStamp_, ids));
  EXPECT_EQ(ids, std::vector<int64_t>{other});
  auto t = push_->targetUserIDs();
  EXPECT_NE(std::find(t.begin(), t.end(), other), t.end());
  ASSERT_TRUE(pumpRepolling([&] { return heldPollWatchesTargets(); }));
  // The poll that joining withdrew may have been answered already, its
  // items lost: the poll replacing it reports a gap, so every watched space
  // is listed once more.
  std::vector<int64_t> all{alice_, team_, other};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(waitModified(), all);
  service_->spaceChanged(other);
  EXPECT_EQ(waitModified(), std::vector<int64_t>{other});

  ASSERT_TRUE(waitFreshPoll(0));
  clock_.advance(MovariPushAPIClient::kMaxBackoff);
  sources_->removeSyncSource(team_);
  t = push_->targetUserIDs();
  EXPECT_EQ(std::find(t.begin(), t.end(), team_), t.end());
  ASSERT_TRUE(pumpRepolling([&] { return heldPollWatchesTargets(); }));
  // Leaving withdrew a poll too: the spaces still watched are listed once.
  std::vector<int64_t> left{alice_, other};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(waitModified(), left);
  service_->spaceChanged(team_);
  service_->spaceChanged(alice_);
  EXPECT_EQ(waitModified(), std::vector<int64_t>{alice_});
}

// A new session after the service's "reconn" is a gap in listening: every
// watched space and the team list count as changed, once however many gaps
// came before the next query; no message is announced again. The gaps
// here come a minute apart, so each is reported as it ends.
TEST_F(ServerDiffListenerTest, AGapInListeningStampsEveryWatchedSpaceOnce) {
  sources_->initAllData();
  ASSERT_TRUE(waitHeld());
  int64_t messageStamp = 0;
  int64_t groupStamp = 0;
  std::vector<int64_t> ids;
  EXPECT_TRUE(server_->isNewMessageAvailable(messageStamp));
  EXPECT_TRUE(server_->isGroupChanged(groupStamp));
  EXPECT_TRUE(server_->isModified(serverStamp_, ids));

  for (int gap = 0; gap < 2; ++gap) {
    const size_t requests = pushRequests().size();
    clock_.advance(MovariPushAPIClient::kMaxBackoff);
    service_->pushCommand(alice_, "reconn");
    ASSERT_TRUE(waitFreshPoll(requests + 1));
  }
  EXPECT_EQ(sink_->count("push channel listens again after a gap"), 3) << "the start and 2 gaps";
  EXPECT_TRUE(server_->isModified(serverStamp_, ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{alice_, team_}));
  EXPECT_FALSE(server_->isModified(serverStamp_, ids));
  EXPECT_TRUE(server_->isGroupChanged(groupStamp));
  EXPECT_FALSE(server_->isGroupChanged(groupStamp));
  EXPECT_FALSE(server_->isNewMessageAvailable(messageStamp));
  EXPECT_EQ(netErrors_, 0);
}

TEST_F(ServerDiffListenerTest, AChannelThatCannotConnectReportsANetworkError) {
  // A user the service does not know is refused at "conn".
  store_->setGlobalSetting("curUserID", "123456789");
  sources_->initAllData();
  ASSERT_TRUE(pumpPush([&] { return netErrors_ > 0; }));
  EXPECT_EQ(netErrors_, 1);

  // Stopping ends the run: nothing is polled any more.
  sources_->stop();
  EXPECT_EQ(push_->curRequest(), nullptr);
}

}  // namespace
}  // namespace vx::testing
