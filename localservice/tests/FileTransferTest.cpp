// Chunked transfer over real HTTP: announce, send, commit, list, fetch;
// reuse of held chunks; dropped versions; quota; the checks on what a client
// sends.
#include <gtest/gtest.h>

#include <filesystem>

#include "localservice/LocalService.h"
#include "localservice/tests/FileWireClient.h"
#include "localservice/tests/TestClient.h"

namespace movari::local {
namespace {

using testing::chunkList;
using testing::cut;
using testing::FileWireClient;
using testing::md5Hex;
using testing::patterned;
using testing::TestClient;

// Fixture with two accounts, each with its own wire client bound to its token. Most tests act as
// Alice; Bob's client is there to show that held data does not cross accounts. An upload runs in a
// fixed order: announce to get an id, a version and chunk ids, send the chunks asked for, then
// commit.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions options;
    options.enableHttps = false;
    service_ = std::make_unique<LocalService>(options);
    ASSERT_TRUE(service_->start()) << service_->lastError();
    alice_ = service_->addAccount("alice", "pw");
    bob_ = service_->addAccount("bob", "pw");
    // Each client signs in once and keeps the token for the whole test, so the account must exist
    // before this.
    aliceWire_ = std::make_unique<FileWireClient>(
        *service_, TestClient(*service_).signIn("alice", "pw").access);
    bobWire_ = std::make_unique<FileWireClient>(*service_,
                                                TestClient(*service_).signIn("bob", "pw").access);
  }

  std::unique_ptr<LocalService> service_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
  std::unique_ptr<FileWireClient> aliceWire_;
  std::unique_ptr<FileWireClient> bobWire_;
};

// Walks the whole protocol once, and checks at each stage what is visible and what is refused.
TEST_F(FileTransferTest, AnnounceSendCommitListAndFetchByteIdentical) {
  const FileWireClient& w = *aliceWire_;
  // A full chunk is 2,097,143 bytes, so 3,000,000 bytes make two chunks: one full and one of
  // 902,857.
  const std::string content = patterned(3000000, 1);
  // The counter must rise by exactly one by the end: the announcement, the chunks, the refused
  // commit and the repeated commit add nothing.
  const int64_t before = service_->changeVersion(alice_);

  const auto pre = w.preAdd(alice_, 0, "report", "pdf", content);
  ASSERT_EQ(pre.status, 200);
  ASSERT_FALSE(pre.hasHeader("e")) << pre.header("e");
  const auto file = pre.json()["files"][0];
  const int64_t id = file["id"];
  const int64_t version = file["updateVersion"];
  ASSERT_GT(id, 0);
  ASSERT_GT(version, 0);
  const auto& chunks = file["chunks"];
  ASSERT_EQ(chunks.size(), 2u);
  // Service identifiers, linked to each other, nothing held yet.
  EXPECT_EQ(chunks[0]["pre"], -1);
  // The neighbours are given as the service's chunk ids, with -1 at both ends of the chain.
  EXPECT_EQ(chunks[0]["next"], chunks[1]["id"]);
  EXPECT_EQ(chunks[1]["pre"], chunks[0]["id"]);
  EXPECT_EQ(chunks[1]["next"], -1);
  EXPECT_TRUE(chunks[0]["needUpload"].get<bool>());
  EXPECT_FALSE(chunks[0]["generPre"].get<bool>());
  EXPECT_NE(chunks[0]["id"], 0);

  // Not visible before the commit; a commit with a chunk missing is refused.
  EXPECT_TRUE(w.listing(alice_).json()["files"].empty());
  const auto pieces = cut(content);
  ASSERT_FALSE(w.sendChunk(alice_, id, chunks[0]["id"], pieces[0]).hasHeader("e"));
  // Only the first chunk has arrived. The refusal leaves the version open, so the same commit
  // works once the second chunk is there.
  EXPECT_EQ(w.commit(alice_, id, version, 3000000).header("e"), "1");
  ASSERT_FALSE(w.sendChunk(alice_, id, chunks[1]["id"], pieces[1]).hasHeader("e"));
  const auto done = w.commit(alice_, id, version, 3000000);
  ASSERT_EQ(done.status, 200);
  EXPECT_FALSE(done.hasHeader("e"));
  // A commit repeated after its reply was lost is still a success.
  EXPECT_FALSE(w.commit(alice_, id, version, 3000000).hasHeader("e"));

  const auto list = w.listing(alice_).json();
  EXPECT_EQ(list["error"], false);
  ASSERT_EQ(list["files"].size(), 1u);
  const auto listed = list["files"][0];
  EXPECT_EQ(listed["id"], id);
  EXPECT_EQ(listed["dirId"], 0);
  EXPECT_EQ(listed["fileName"], "report");
  EXPECT_EQ(listed["extension"], "pdf");
  EXPECT_EQ(listed["md5"], md5Hex(content));
  EXPECT_EQ(listed["version"], version);
  EXPECT_EQ(listed["size"], 3000000);
  EXPECT_EQ(listed["fileAttribute"], 420);

  // Download: the chunk list of the version, then each chunk's bytes.
  const auto info = w.chunkInfo(alice_, id).json();
  ASSERT_EQ(info["suc"], true);
  EXPECT_EQ(info["version"], version);
  ASSERT_EQ(info["chunks"].size(), 2u);
  std::string fetched;
  // The chunks come in file order, so joining them as they are listed gives back the file.
  for (const auto& c : info["chunks"]) {
    const auto r = w.receiveChunk(alice_, id, c["id"]);
    ASSERT_EQ(r.status, 200);
    ASSERT_FALSE(r.hasHeader("e"));
    EXPECT_EQ(r.body.size(), c["size"].get<size_t>());
    // Checks each chunk against its own digest, so a mismatch points to the chunk and not just to
    // the file.
    EXPECT_EQ(md5Hex(r.body), c["md5"]);
    fetched += r.body;
  }
  EXPECT_EQ(fetched, content);
  // The whole file in one request, and the test hook, agree.
  const auto whole = w.legacy(6000, alice_, {{"files", {{{"id", id}, {"version", version}}}}});
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(service_->fileContent(alice_, id), content);

  // One change (the commit) was recorded and can be read back.
  EXPECT_EQ(service_->changeVersion(alice_), before + 1);
}

// Chunk reuse saves traffic within one account. Across accounts it would hand out content to
// anyone who knows its digests, so there the chunks are asked for again.
TEST_F(FileTransferTest, HeldChunksAreNotAskedForAgainButNeverAcrossAccounts) {
  const FileWireClient& w = *aliceWire_;
  const std::string content = patterned(2500000, 7);
  ASSERT_NE(w.upload(alice_, 0, "a", "bin", content), 0);

  const auto again = w.preAdd(alice_, 0, "copy", "bin", content).json()["files"][0];
  for (const auto& c : again["chunks"]) EXPECT_FALSE(c["needUpload"].get<bool>());
  // Nothing was sent for this copy: the commit succeeds on the chunks held from the first upload.
  EXPECT_FALSE(
      w.commit(alice_, again["id"], again["updateVersion"], static_cast<int64_t>(content.size()))
          .hasHeader("e"));
  EXPECT_EQ(service_->fileContent(alice_, again["id"]), content);

  // Knowing the digests is not enough to get someone else's bytes.
  const auto other = bobWire_->preAdd(bob_, 0, "a", "bin", content).json()["files"][0];
  for (const auto& c : other["chunks"]) EXPECT_TRUE(c["needUpload"].get<bool>());
  // Bob sent no bytes, so his version lacks its chunks and the commit fails as it would for any
  // incomplete upload.
  EXPECT_EQ(
      bobWire_
          ->commit(bob_, other["id"], other["updateVersion"], static_cast<int64_t>(content.size()))
          .header("e"),
      "1");
}

TEST_F(FileTransferTest, ChangedFileUploadsOnlyTheChangedChunk) {
  const FileWireClient& w = *aliceWire_;
  // Two full chunks take 2 x 2,097,143 = 4,194,286 bytes, and the 10 left over form the third.
  std::string content = patterned(4194286 + 10, 3);  // two full chunks and a short one
  const int64_t id = w.upload(alice_, 0, "data", "", content);
  ASSERT_NE(id, 0);
  const int64_t v1 = w.listing(alice_).json()["files"][0]["version"];
  content[4194286 + 3] ^= 0x55;  // only the last chunk changes

  // The entry names the existing file by id and gives the version the change is based on, which
  // the service compares with the current one.
  nlohmann::json file = {{"id", id},
                         {"md5", md5Hex(content)},
                         {"version", v1},
                         {"size", content.size()},
                         {"chunks", chunkList(content)}};
  // Command 500 announces new content for an existing file, where preAdd() announces a new one.
  const auto delta = w.legacy(500, alice_, {{"files", {file}}});
  ASSERT_FALSE(delta.hasHeader("e")) << delta.header("e");
  const auto out = delta.json()["files"][0];
  const int64_t v2 = out["updateVersion"];
  EXPECT_GT(v2, v1);
  ASSERT_EQ(out["chunks"].size(), 3u);
  EXPECT_FALSE(out["chunks"][0]["needUpload"].get<bool>());
  EXPECT_FALSE(out["chunks"][1]["needUpload"].get<bool>());
  ASSERT_TRUE(out["chunks"][2]["needUpload"].get<bool>());
  // Only the 10-byte chunk travels. The new version takes the other two from what is already held.
  ASSERT_FALSE(w.sendChunk(alice_, id, out["chunks"][2]["id"], cut(content)[2]).hasHeader("e"));
  ASSERT_FALSE(w.commit(alice_, id, v2, static_cast<int64_t>(content.size())).hasHeader("e"));
  EXPECT_EQ(service_->fileContent(alice_, id), content);

  // A change announced on the old version is refused: it would drop v2.
  file["version"] = v1;
  // The same announcement was accepted before, but the current version is now v2, so a change
  // based on v1 is answered with -500.
  EXPECT_EQ(w.legacy(500, alice_, {{"files", {file}}}).header("e"), "-500");
}

TEST_F(FileTransferTest, DroppedVersionIsGoneAndNeverHandedOutAgain) {
  const FileWireClient& w = *aliceWire_;
  const std::string content = patterned(1000, 2);
  const auto first = w.preAdd(alice_, 0, "draft", "txt", content).json()["files"][0];
  const int64_t id = first["id"];
  const int64_t version = first["updateVersion"];
  // 1,000 bytes fit into one chunk, so the content is sent whole. All the bytes are there before
  // the drop, and the later refusal is not about a missing chunk.
  ASSERT_FALSE(w.sendChunk(alice_, id, first["chunks"][0]["id"], content).hasHeader("e"));
  ASSERT_FALSE(w.discard(alice_, id, version).hasHeader("e"));

  // A dropped version gives -500, whereas a version that still lacks a chunk gives 1.
  EXPECT_EQ(w.commit(alice_, id, version, 1000).header("e"), "-500");
  EXPECT_TRUE(w.listing(alice_).json()["files"].empty());
  EXPECT_EQ(service_->fileIDAt(alice_, "/draft.txt"), 0);
  // The dropped file's identifier is not handed out again.
  const auto second = w.preAdd(alice_, 0, "draft", "txt", content).json()["files"][0];
  EXPECT_NE(second["id"], id);
}

// A name announced again before its first version was committed: by
// default under the same identifier, with the switch under a new one each
// time. Either way every announced version stays pending until it is
// committed or dropped.
TEST(FileAnnouncementTest, AnnouncingANameAgainReusesOrRenewsItsIdentifierAsSwitched) {
  for (const bool fresh : {false, true}) {
    // Adds the current mode to each failure message, since both passes run the same checks.
    SCOPED_TRACE(fresh ? "new identifier per announcement" : "identifier reused");
    ServiceOptions options;
    options.enableHttps = false;
    options.newFileIDPerAnnouncement = fresh;
    LocalService service(options);
    ASSERT_TRUE(service.start()) << service.lastError();
    const int64_t alice = service.addAccount("alice", "pw");
    const FileWireClient w(service, TestClient(service).signIn("alice", "pw").access);
    const std::string content = patterned(1500, 4);
    const auto first = w.preAdd(alice, 0, "twice", "txt", content).json()["files"][0];
    const auto second = w.preAdd(alice, 0, "twice", "txt", content).json()["files"][0];
    const int64_t firstID = first["id"];
    const int64_t secondID = second["id"];
    const int64_t firstVersion = first["updateVersion"];
    const int64_t secondVersion = second["updateVersion"];
    if (fresh) {
      EXPECT_NE(secondID, firstID);
    } else {
      EXPECT_EQ(secondID, firstID);
    }
    // Pairs of id and version in the order of announcement. By default both ids are equal, and
    // only the version tells the two apart.
    const std::vector<std::pair<int64_t, int64_t>> both = {{firstID, firstVersion},
                                                           {secondID, secondVersion}};
    EXPECT_EQ(service.pendingVersions(alice), both);

    // Only the second announcement is completed. The first must stay pending, even where both
    // share an id.
    ASSERT_FALSE(w.sendChunk(alice, secondID, second["chunks"][0]["id"], content).hasHeader("e"));
    ASSERT_FALSE(w.commit(alice, secondID, secondVersion, 1500).hasHeader("e"));
    EXPECT_EQ(service.fileIDAt(alice, "/twice.txt"), secondID);
    const std::vector<std::pair<int64_t, int64_t>> left = {{firstID, firstVersion}};
    EXPECT_EQ(service.pendingVersions(alice), left);
    // Dropping the first version must not touch the committed file, which by default has the same
    // id.
    ASSERT_FALSE(w.discard(alice, firstID, firstVersion).hasHeader("e"));
    EXPECT_TRUE(service.pendingVersions(alice).empty());
    EXPECT_EQ(service.fileIDAt(alice, "/twice.txt"), secondID);
  }
}

// Sizes are rounded up to whole kilobytes, and the limit is applied when a file is announced,
// before any bytes are sent.
TEST_F(FileTransferTest, QuotaIsCountedInKilobytesAndRefusedWithTheQuotaHeader) {
  const FileWireClient& w = *aliceWire_;
  ASSERT_TRUE(service_->setQuota(alice_, 0, 3));  // 3 KB
  ASSERT_NE(w.upload(alice_, 0, "small", "txt", patterned(1500, 1)), 0);

  auto quota = w.legacy(1800, alice_, nullptr, {}, {{"specify", "true"}}).json()["capacity"][0];
  EXPECT_EQ(quota["currentQuota"], 2);  // 1,500 bytes take 2 KB
  EXPECT_EQ(quota["maxQuota"], 3);

  // 2,000 bytes count as 2 KB, and with the 2 KB in use that makes 4, over the limit of 3. The
  // HTTP status stays 200, so only the header shows the refusal.
  const auto big = w.preAdd(alice_, 0, "big", "bin", patterned(2000, 2));
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.header("e"), "-80");

  // Deleting gives the space back.
  const int64_t id = service_->fileIDAt(alice_, "/small.txt");
  // The deletion has to name the file's current version, which is read from the listing.
  const int64_t version = w.listing(alice_).json()["files"][0]["version"];
  ASSERT_FALSE(
      w.legacy(
           700, alice_,
           {{"files", {{{"id", id}, {"version", version}, {"operation", 4}, {"direct", true}}}}})
          .hasHeader("e"));
  quota = w.legacy(1800, alice_, nullptr, {}, {{"specify", "true"}}).json()["capacity"][0];
  EXPECT_EQ(quota["currentQuota"], 0);
  // The same upload fits now, because the space in use is back to 0.
  EXPECT_NE(w.upload(alice_, 0, "big", "bin", patterned(2000, 2)), 0);
}

TEST_F(FileTransferTest, TeamSpaceHasItsOwnQuota) {
  const FileWireClient& w = *aliceWire_;
  const int64_t team = service_->createGroup(alice_, "Team");
  ASSERT_GT(team, 0);
  ASSERT_TRUE(service_->setSpaceQuota(team, 0, 2));
  // 1,500 bytes take 2 KB and fill the team space completely, so even the 1 KB file that follows
  // is refused.
  ASSERT_NE(w.upload(team, 0, "a", "txt", patterned(1500, 1)), 0);
  EXPECT_EQ(w.preAdd(team, 0, "b", "txt", patterned(1000, 2)).header("e"), "-80");
  // The personal space is not affected.
  EXPECT_NE(w.upload(alice_, 0, "b", "txt", patterned(1000, 2)), 0);

  // With "specify" the reply covers only the space asked for. Without it Alice gets two entries,
  // her own space and the team's.
  const auto only = w.legacy(1800, team, nullptr, {}, {{"specify", "true"}}).json()["capacity"];
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["type"], 2);
  EXPECT_EQ(only[0]["id"], team);
  EXPECT_EQ(only[0]["name"], "Team");
  EXPECT_EQ(only[0]["currentQuota"], 2);
  EXPECT_EQ(only[0]["maxQuota"], 2);
  EXPECT_EQ(w.legacy(1800, alice_, nullptr).json()["capacity"].size(), 2u);
}

// A chunk list must describe the file completely: linked neighbours, matching sizes, valid digests
// and an index on each chunk. The bytes sent later must match it too.
TEST_F(FileTransferTest, RefusesChunkListsAndBytesThatDoNotDescribeTheFile) {
  const FileWireClient& w = *aliceWire_;
  const std::string content = patterned(3000000, 4);
  struct Case {
    const char* what;
    // Breaks one thing in a valid list, so a refusal can be traced to that one change.
    std::function<void(nlohmann::json&)> spoil;
  };
  const std::vector<Case> cases = {
      {"wrong neighbour", [](nlohmann::json& c) { c[1]["pre"] = 5; }},
      {"short first chunk", [](nlohmann::json& c) { c[0]["size"] = 1000; }},
      {"missing chunk", [](nlohmann::json& c) { c.erase(1); }},
      {"not an MD5", [](nlohmann::json& c) { c[0]["md5"] = "xyz"; }},
      {"no identifier", [](nlohmann::json& c) { c[0].erase("index"); }},
  };
  for (const auto& k : cases) {
    // Built anew for each case so that the damage does not add up.
    auto chunks = chunkList(content);
    k.spoil(chunks);
    EXPECT_EQ(w.preAdd(alice_, 0, "x", "bin", content, chunks).header("e"), "1") << k.what;
  }
  // Bytes that are not the announced chunk are refused.
  const auto pre = w.preAdd(alice_, 0, "x", "bin", content).json()["files"][0];
  std::string wrong = cut(content)[0];
  wrong[10] ^= 1;
  // One flipped bit leaves the size right, so only the digest can reveal it. The answer is -120,
  // not the 1 given for a bad list.
  EXPECT_EQ(w.sendChunk(alice_, pre["id"], pre["chunks"][0]["id"], wrong).header("e"), "-120");
  // An empty file has no chunks and the MD5 of no bytes.
  const auto empty = w.preAdd(alice_, 0, "empty", "", "").json()["files"][0];
  EXPECT_TRUE(empty["chunks"].empty());
  // There is nothing to send for an empty file, so the commit follows the announcement directly.
  EXPECT_FALSE(w.commit(alice_, empty["id"], empty["updateVersion"], 0).hasHeader("e"));
  EXPECT_EQ(w.listing(alice_).json()["files"][0]["md5"], "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileTransferTest, WholeFileUploadAndDownloadInOneRequest) {
  const FileWireClient& w = *aliceWire_;
  ASSERT_NE(service_->createFolderAt(alice_, "/docs/"), 0);
  const std::string content = patterned(5000000, 9);
  // Both the folder path and the file name go percent-escaped: "%2Fdocs%2F" stands for /docs/.
  const auto up =
      w.multipart(5000, alice_, {{"file", content, "a%20b.txt", "application/octet-stream"}},
                  {{"fullname", "%2Fdocs%2F"}});
  ASSERT_EQ(up.status, 200);
  ASSERT_FALSE(up.hasHeader("e")) << up.header("e");
  const auto file = up.json()["files"][0];
  // "a%20b.txt" is decoded and split at the dot into the name "a b" and the extension "txt".
  EXPECT_EQ(file["fileName"], "a b");
  EXPECT_EQ(file["extension"], "txt");
  EXPECT_EQ(service_->fileIDAt(alice_, "/docs/a b.txt"), file["id"]);
  // The part headers of a streamed upload are still recorded.
  const auto recorded = service_->requests().back();
  ASSERT_EQ(recorded.parts.size(), 1u);
  // The request log keeps the name as it was sent, still escaped, unlike the stored file.
  EXPECT_EQ(recorded.parts[0].fileName, "a%20b.txt");

  const auto down =
      w.legacy(6000, alice_, {{"files", {{{"id", file["id"]}, {"version", file["version"]}}}}});
  ASSERT_EQ(down.status, 200);
  EXPECT_EQ(down.body, content);
  EXPECT_EQ(w.legacy(6000, alice_, {{"files", {{{"id", 999999}, {"version", 1}}}}}).header("e"),
            "-500");
}

TEST(FileBlobTest, BlobsGoWhenNoFileUsesThemAnyMore) {
  // Declared before the service, so it is destroyed after it and the directory outlasts the
  // service that writes to it.
  testing::TempDir dir;
  ServiceOptions options;
  options.enableHttps = false;
  options.dataDir = dir.path();
  LocalService service(options);
  ASSERT_TRUE(service.start()) << service.lastError();
  const int64_t alice = service.addAccount("alice", "pw");
  // Counts the stored blobs on disk. Files directly in a "tmp" folder are left out, so only blobs
  // in their final place count.
  auto blobs = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() + "/blobs")) {
      if (e.is_regular_file() && e.path().parent_path().filename() != "tmp") ++n;
    }
    return n;
  };
  // Exactly one full chunk long, so each tail starts a chunk of its own and the first chunk is the
  // same in both files.
  const std::string shared = patterned(2097143, 1);
  ASSERT_GT(service.putFileAt(alice, "/a.bin", shared + "tail-a"), 0);
  ASSERT_GT(service.putFileAt(alice, "/b.bin", shared + "tail-b"), 0);
  EXPECT_EQ(blobs(), 3u);  // the shared first chunk once, two tails
  ASSERT_TRUE(service.removeAt(alice, "/a.bin"));
  // Only a.bin's tail goes. The shared chunk stays because b.bin still needs it, which the content
  // check below confirms.
  EXPECT_EQ(blobs(), 2u);
  EXPECT_EQ(service.fileContent(alice, service.fileIDAt(alice, "/b.bin")), shared + "tail-b");
  ASSERT_TRUE(service.removeAt(alice, "/b.bin"));
  EXPECT_EQ(blobs(), 0u);
}

TEST_F(FileTransferTest, FaultsApplyToTransferCalls) {
  const FileWireClient& w = *aliceWire_;
  const std::string content = patterned(1000, 5);
  // The service handles the chunk and then drops the connection, so the client sees a failure
  // although the bytes were stored.
  Fault drop;
  drop.command = "300";
  drop.dropConnection = true;
  drop.handleFirst = true;
  drop.times = 1;
  service_->addFault(drop);
  const auto pre = w.preAdd(alice_, 0, "f", "", content).json()["files"][0];
  EXPECT_TRUE(w.sendChunk(alice_, pre["id"], pre["chunks"][0]["id"], content).transportError);
  // The chunk arrived before the reply was lost: resending it is harmless.
  EXPECT_FALSE(w.sendChunk(alice_, pre["id"], pre["chunks"][0]["id"], content).hasHeader("e"));
  // Cuts one chunk download short. With times 1 the repeated request below gets all the bytes.
  Fault shortBody;
  shortBody.command = "1200";
  shortBody.shortBody = true;
  shortBody.times = 1;
  service_->addFault(shortBody);
  ASSERT_FALSE(w.commit(alice_, pre["id"], pre["updateVersion"], 1000).hasHeader("e"));
  EXPECT_TRUE(w.receiveChunk(alice_, pre["id"], pre["chunks"][0]["id"]).transportError);
  EXPECT_EQ(w.receiveChunk(alice_, pre["id"], pre["chunks"][0]["id"]).body, content);
}

}  // namespace
}  // namespace movari::local
