// Folders, files and contents through the real file store of the local
// service: uploads in chunks of every size class, downloads byte for byte,
// deduplicated and delta uploads, folder and file changes and look-ups,
// whole-file transfer, piece upload, batch operations and share links.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "sdk/tests/FileCallsFixture.h"

namespace vx::testing {
namespace {

namespace fs = std::filesystem;

// Drives complete transfers against the local service and checks them by reading the data back. An
// upload cuts the content with planChunks(), announces the list, sends the chunks the reply marks
// as needed and then commits; the identifier and version from the announcement tie these steps
// together. A download asks for the chunk list of a version and puts each chunk at its start
// position. The tests below build on these helpers or call the client directly, and compare the
// outcome with listings, look-ups or the service's own store.
class RoundTripFixture : public FileCallsFixture {
 protected:
  // Outcome of one upload. code is that of the step that failed, or of the commit when the earlier
  // steps succeeded. chunksSent counts chunks handed to sendChunk(), so 0 together with success
  // means the service needed no data.
  struct Upload {
    QVResult code = 1;
    int64_t fileID = 0;
    int64_t version = 0;
    size_t chunksSent = 0;
  };

  // Sends the chunks the service asked for (at most `inFlight` at once).
  // `reply` lists one entry per planned chunk, in order.
  QVResult sendNeeded(int64_t space, int64_t fileID, const std::string& content,
                      const std::vector<QVChunkDeltaInfo>& planned,
                      const std::vector<QVChunkDeltaInfo>& reply, size_t& sent,
                      size_t inFlight = 6) {
    EXPECT_EQ(reply.size(), planned.size());
    std::deque<size_t> todo;
    // Planned and replied chunks are paired by position, so the loop ends at the shorter list when
    // the sizes differ.
    for (size_t i = 0; i < reply.size() && i < planned.size(); ++i) {
      if (reply[i].needUpload) todo.push_back(i);
    }
    size_t running = 0;
    QVResult worst = kQVSuccess;
    while (!todo.empty() || running > 0) {
      // Fills the window up to inFlight before waiting. With 26 needed chunks and a window of 6,
      // six start at once and each completion makes room for another.
      while (!todo.empty() && running < inFlight) {
        const size_t i = todo.front();
        todo.pop_front();
        ChunkStatus chunk;
        // The identifier is the one the service replied with, while length and bytes come from the
        // local plan; index i links the two.
        chunk.chunkID = reply[i].chunkID;
        chunk.length = planned[i].length;
        ++running;
        ++sent;
        (void)client_->sendChunk(space, fileID, chunk,
                                 content.substr(static_cast<size_t>(i * kChunkLength),
                                                static_cast<size_t>(planned[i].length)),
                                 {}, [&](QVResult c) {
                                   --running;
                                   // A failed chunk does not stop the others; the last failing
                                   // code seen is what the caller gets.
                                   if (c != kQVSuccess) worst = c;
                                 });
      }
      // Taken after the window is filled, so the wait ends as soon as at least one running chunk
      // completes.
      const size_t before = running;
      if (!pumpUntil([&] { return running < before; })) return kQVNetworkFailure;
    }
    return worst;
  }

  // Adds a file in three steps whose order matters: announce, send, commit. The commit comes after
  // sendNeeded() has seen the chunks finish, and a failure in an earlier step returns before it,
  // leaving the version uncommitted.
  Upload uploadNew(int64_t space, int64_t pid, const std::string& name, const std::string& ext,
                   const std::string& content) {
    Upload u;
    QVFileInfo info;
    info.filePID = pid;
    info.fileName = name;
    info.fileExt = ext;
    info.fileSize = static_cast<int64_t>(content.size());
    info.fileMD5 = MD5String(content);
    info.fileAttribute = 0644;
    const auto planned = planChunks(content);
    bool done = false;
    std::vector<QVChunkDeltaInfo> reply;
    client_->preAddFile(space, info, planned, [&](QVResult c, int64_t id, int64_t v, auto list) {
      done = true;
      u.code = c;
      u.fileID = id;
      u.version = v;
      if (list) reply = std::move(*list);
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    if (u.code != kQVSuccess) return u;
    u.code = sendNeeded(space, u.fileID, content, planned, reply, u.chunksSent);
    if (u.code != kQVSuccess) return u;
    u.code = waitCode([&](auto cb) {
      client_->commitFile(space, u.fileID, u.version, info.fileSize, std::move(cb));
    });
    return u;
  }

  // A changed file through the chunk-delta list: every chunk of the new
  // content is described, the service asks for the ones it lacks.
  Upload uploadChange(int64_t space, int64_t fileID, int64_t version, const std::string& content) {
    Upload u;
    // Works in both directions: the caller's version goes in as the base of the change, and the
    // call replaces it with the new version, which is read back below for the commit.
    auto info = std::make_shared<QVFileInfo>();
    info->fileID = fileID;
    info->fileVersion = version;
    info->fileSize = static_cast<int64_t>(content.size());
    info->fileMD5 = MD5String(content);
    const auto planned = planChunks(content);
    auto reply = std::make_shared<std::vector<QVChunkDeltaInfo>>();
    u.code = waitCode([&](auto cb) {
      client_->incSendChunkDeltaList(space, info, planned, reply, std::move(cb));
    });
    if (u.code != kQVSuccess) return u;
    u.fileID = fileID;
    u.version = info->fileVersion;
    u.code = sendNeeded(space, fileID, content, planned, *reply, u.chunksSent);
    if (u.code != kQVSuccess) return u;
    u.code = waitCode([&](auto cb) {
      client_->commitFile(space, fileID, u.version, info->fileSize, std::move(cb));
    });
    return u;
  }

  // The version's chunk list, then every chunk, placed at its start.
  QVResult download(int64_t space, int64_t fileID, int64_t version, std::string& out,
                    size_t* chunkCount = nullptr) {
    auto chunks = std::make_shared<std::vector<ChunkStatus>>();
    QVResult code = waitCode([&](auto cb) {
      client_->getFileChunksInfo(space, fileID, version, chunks, std::move(cb));
    });
    if (code != kQVSuccess) return code;
    if (chunkCount) *chunkCount = chunks->size();
    // The size is the furthest chunk end, so the order of the list does not matter. Chunks at 0
    // with length 2097143 and at 2097143 with length 1 give 2097144; an empty list gives 0.
    int64_t total = 0;
    for (const auto& c : *chunks) total = std::max(total, c.startPosition + c.length);
    // Full size from the start, so chunks can be written in whatever order they arrive.
    out.assign(static_cast<size_t>(total), '\0');
    int running = 0;
    QVResult worst = kQVSuccess;
    for (const auto& c : *chunks) {
      // One buffer per chunk, held by the callback too. Unlike the upload, the requests are all
      // started without a window.
      auto buffer = std::make_shared<std::string>();
      ++running;
      (void)client_->recvChunk(space, fileID, c, buffer, {}, [&, buffer, c](QVResult r) {
        --running;
        if (r != kQVSuccess) {
          worst = r;
          return;
        }
        // Replaces as many bytes as were received, which keeps the length of out and so the
        // positions of the other chunks.
        out.replace(static_cast<size_t>(c.startPosition), buffer->size(), *buffer);
      });
    }
    if (!pumpUntil([&] { return running == 0; })) return kQVNetworkFailure;
    return worst;
  }

  // Finds a file in a fresh listing of the space, or gives nullptr when it is not there. The
  // pointer refers to an element of listedFiles_ and is valid until the next call, which clears
  // that list.
  const QVFileInfo* listed(int64_t space, int64_t fileID) {
    std::vector<QVDirInfo> dirs;
    listedFiles_.clear();
    EXPECT_EQ(client_->getServerDirSync(space, dirs, listedFiles_), kQVSuccess);
    for (const auto& f : listedFiles_) {
      if (f.fileID == fileID) return &f;
    }
    return nullptr;
  }

  // A member and not a local, because the pointer returned by listed() must outlive the call.
  std::vector<QVFileInfo> listedFiles_;
};

// ---- Sizes around the chunk length ----------------------------------------

class ChunkedUploadSizeTest : public RoundTripFixture,
                              public ::testing::WithParamInterface<int64_t> {};

TEST_P(ChunkedUploadSizeTest, UploadListFetchAndReceiveByteIdentical) {
  const int64_t me = signIn();
  const int64_t size = GetParam();
  const std::string content = randomBytes(static_cast<size_t>(size), static_cast<uint64_t>(size));
  // Division rounded up: 0 bytes give 0 chunks, 1 byte gives 1, and 2097144 bytes give 2.
  const size_t expectedChunks = static_cast<size_t>((size + kChunkLength - 1) / kChunkLength);

  const Upload up = uploadNew(me, 0, "data", "bin", content);
  ASSERT_EQ(up.code, kQVSuccess);
  EXPECT_NE(up.fileID, 0);
  EXPECT_EQ(up.chunksSent, expectedChunks);

  const QVFileInfo* file = listed(me, up.fileID);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileName, "data");
  EXPECT_EQ(file->fileExt, "bin");
  EXPECT_EQ(file->fileSize, size);
  EXPECT_EQ(file->fileVersion, up.version);
  EXPECT_EQ(file->fileMD5, MD5String(content));

  std::string back;
  size_t chunkCount = 0;
  ASSERT_EQ(download(me, up.fileID, up.version, back, &chunkCount), kQVSuccess);
  EXPECT_EQ(chunkCount, expectedChunks);
  EXPECT_EQ(back.size(), content.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(back == content) << "downloaded bytes differ";

  // The same content again, as another file: the service holds every chunk.
  const size_t sendsBefore = countOf("300");
  const Upload again = uploadNew(me, 0, "copy", "bin", content);
  ASSERT_EQ(again.code, kQVSuccess);
  EXPECT_NE(again.fileID, up.fileID);
  EXPECT_EQ(again.chunksSent, 0u);
  // Counts recorded requests of command 300, which confirms on the service's side that the second
  // upload sent no chunk.
  EXPECT_EQ(countOf("300"), sendsBefore);
  ASSERT_EQ(download(me, again.fileID, again.version, back), kQVSuccess);
  EXPECT_TRUE(back == content) << "deduplicated copy differs";
}

// The sizes sit on the edges of the cut: no chunk, a tiny one, one byte short of full, exactly
// full, and a second chunk of one byte. 50 MiB is 52428800 bytes, that is 25 full chunks of
// 2097143 and a last one of 225, so 26 chunks pass through a window of 6.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedUploadSizeTest,
                         ::testing::Values(int64_t{0}, int64_t{1}, kChunkLength - 1, kChunkLength,
                                           kChunkLength + 1, int64_t{50} * 1024 * 1024),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// ---- Changes -----------------------------------------------------------------

class FileCallsRoundTripTest : public RoundTripFixture {};

TEST_F(FileCallsRoundTripTest, AChangedFileSendsOnlyItsChangedChunks) {
  const int64_t me = signIn();
  // Three full chunks and a fourth of 1000 bytes.
  std::string content = randomBytes(static_cast<size_t>(3 * kChunkLength + 1000), 77);
  const Upload first = uploadNew(me, 0, "doc", "txt", content);
  ASSERT_EQ(first.code, kQVSuccess);
  ASSERT_EQ(first.chunksSent, 4u);

  // One byte in the second chunk changes.
  content[static_cast<size_t>(kChunkLength + 5)] ^= 0x5A;
  // The changed byte is at 2097148, inside chunk 1, which starts at 2097143. The length is the
  // same, so the cuts fall where they did and the other three chunks keep their checksums.
  const Upload change = uploadChange(me, first.fileID, first.version, content);
  ASSERT_EQ(change.code, kQVSuccess);
  EXPECT_EQ(change.chunksSent, 1u);
  EXPECT_GT(change.version, first.version);
  std::string back;
  ASSERT_EQ(download(me, first.fileID, change.version, back), kQVSuccess);
  EXPECT_TRUE(back == content);
  const QVFileInfo* file = listed(me, first.fileID);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileVersion, change.version);
  EXPECT_EQ(file->fileMD5, MD5String(content));

  // The old version's chunk list is refused as changed; an unknown file has
  // no chunk information.
  auto list = std::make_shared<std::vector<ChunkStatus>>();
  // Both refused calls get the same list, and its emptiness at the end shows that neither wrote to
  // it.
  EXPECT_EQ(waitCode([&](auto cb) {
              client_->getFileChunksInfo(me, first.fileID, first.version, list, std::move(cb));
            }),
            kQVServerVersionChanged);
  EXPECT_EQ(
      waitCode([&](auto cb) { client_->getFileChunksInfo(me, 987654, 1, list, std::move(cb)); }),
      kQVChunkInfoUnavailable);
  EXPECT_TRUE(list->empty());
}

TEST_F(FileCallsRoundTripTest, AnAbandonedVersionIsDiscarded) {
  const int64_t me = signIn();
  const std::string content = randomBytes(1000, 3);
  QVFileInfo info;
  info.fileName = "draft";
  info.fileExt = "txt";
  info.fileSize = 1000;
  info.fileMD5 = MD5String(content);
  bool done = false;
  int64_t fileID = 0, version = 0;
  // Just the announcement is made. No chunk is sent and nothing is committed, which leaves an open
  // version for the discard; identifier and version from this callback name it.
  client_->preAddFile(me, info, planChunks(content), [&](QVResult c, int64_t id, int64_t v, auto) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    fileID = id;
    version = v;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(client_->discardUnfinishedFileSync(me, fileID, version), kQVSuccess);
  // Nothing was committed: the listing does not show it.
  EXPECT_EQ(listed(me, fileID), nullptr);
}

TEST_F(FileCallsRoundTripTest, OverQuotaPreAddIsRefused) {
  const int64_t me = signIn();
  ASSERT_TRUE(service_->setQuota(me, 0, 1));  // 1 KB
  const std::string content = randomBytes(10000, 4);
  // 10000 bytes do not fit into 1 KB. uploadNew() stops at the step that fails and hands back its
  // code.
  EXPECT_EQ(uploadNew(me, 0, "big", "bin", content).code, kQVOutOfQuota);
}

// ---- Folders and files ---------------------------------------------------------

TEST_F(FileCallsRoundTripTest, FolderCreateMoveRenameDeleteAndLookUp) {
  const int64_t me = signIn();
  auto create = [&](int64_t pid, const std::string& name) {
    bool done = false;
    int64_t id = -1;
    client_->addDir(me, pid, name, [&](QVResult c, int64_t i) {
      done = true;
      EXPECT_EQ(c, kQVSuccess) << name;
      id = i;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return id;
  };
  // Gives state and identifier as a pair. A path that does not exist is still a successful call
  // with state 0, so those checks look at the first value alone.
  auto lookUp = [&](const std::string& path) {
    QVDirInfo info;
    EXPECT_EQ(client_->getDirInfoByAbsPathSync(me, path, info), kQVSuccess);
    return std::make_pair(info.dirSyncState, info.dirID);
  };
  const int64_t a = create(0, "A");
  // A name with a space and non-ASCII letters, which must survive both the creation and the
  // look-up by path.
  const int64_t b = create(a, "文档 B");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(lookUp("/A/"), std::make_pair(1, a));
  EXPECT_EQ(lookUp("/A/文档 B/"), std::make_pair(1, b));
  EXPECT_EQ(lookUp("/Z/").first, 0);

  EXPECT_EQ(waitCode([&](auto cb) { client_->renameDir(me, b, "C", std::move(cb)); }), kQVSuccess);
  // Rename and move keep the identifier: b is found under each new path, and the old path must
  // stop resolving.
  EXPECT_EQ(lookUp("/A/C/"), std::make_pair(1, b));
  EXPECT_EQ(lookUp("/A/文档 B/").first, 0);
  EXPECT_EQ(waitCode([&](auto cb) { client_->moveDir(me, b, 0, std::move(cb)); }), kQVSuccess);
  EXPECT_EQ(lookUp("/C/"), std::make_pair(1, b));
  EXPECT_EQ(lookUp("/A/C/").first, 0);

  std::vector<QVDirInfo> dirs;
  std::vector<QVFileInfo> files;
  ASSERT_EQ(client_->getServerDirSync(me, dirs, files), kQVSuccess);
  ASSERT_EQ(dirs.size(), 2u);
  // The move took b out of a, so both are at the top level now. That is also why removing a below
  // leaves C in place.
  for (const auto& d : dirs) EXPECT_EQ(d.dirPID, 0) << d.dirName;

  EXPECT_EQ(waitCode([&](auto cb) {
              // The removal takes the current change version of the space, asked from the service
              // just before the call.
              client_->removeDir(me, service_->changeVersion(me), a, std::move(cb));
            }),
            kQVSuccess);
  EXPECT_EQ(lookUp("/A/").first, 0);
  ASSERT_EQ(client_->getServerDirSync(me, dirs, files), kQVSuccess);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].dirName, "C");
}

TEST_F(FileCallsRoundTripTest, FileMoveRenameDeleteAndLookUp) {
  const int64_t me = signIn();
  const int64_t folder = service_->createFolderAt(me, "/docs/");
  ASSERT_GT(folder, 0);
  const std::string content = randomBytes(4096, 8);
  const Upload up = uploadNew(me, folder, "report", "txt", content);
  ASSERT_EQ(up.code, kQVSuccess);

  QVFileInfo info;
  // The path joins name and extension with a dot; after the rename to README with an empty
  // extension there is no dot either.
  ASSERT_EQ(client_->getFileInfoByAbsPathSync(me, "/docs/report.txt", info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 1);
  EXPECT_EQ(info.fileID, up.fileID);
  EXPECT_EQ(info.fileVersion, up.version);
  EXPECT_EQ(info.fileSize, 4096);
  EXPECT_EQ(info.fileMD5, MD5String(content));

  EXPECT_EQ(waitCode([&](auto cb) {
              client_->renameFile(me, up.fileID, up.version, "README", "", std::move(cb));
            }),
            kQVSuccess);
  ASSERT_EQ(client_->getFileInfoByAbsPathSync(me, "/docs/README", info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 1);
  // The version from the upload is used for the rename, this move and the removal alike, so these
  // changes do not make it out of date.
  EXPECT_EQ(
      waitCode([&](auto cb) { client_->moveFile(me, up.fileID, up.version, 0, std::move(cb)); }),
      kQVSuccess);
  ASSERT_EQ(client_->getFileInfoByAbsPathSync(me, "/README", info), kQVSuccess);
  EXPECT_EQ(info.fileID, up.fileID);
  // The old place answers with success and state 0; the code alone would not show that the file
  // has gone.
  ASSERT_EQ(client_->getFileInfoByAbsPathSync(me, "/docs/README", info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 0);

  EXPECT_EQ(
      waitCode([&](auto cb) { client_->removeFile(me, up.fileID, up.version, std::move(cb)); }),
      kQVSuccess);
  ASSERT_EQ(client_->getFileInfoByIDSync(me, up.fileID, info), kQVSuccess);
  EXPECT_EQ(info.fileSyncState, 0);
}

TEST_F(FileCallsRoundTripTest, BatchMoveAndRemove) {
  const int64_t me = signIn();
  const int64_t a = service_->createFolderAt(me, "/a/");
  const int64_t b = service_->createFolderAt(me, "/b/");
  const int64_t dest = service_->createFolderAt(me, "/dest/");
  const int64_t f1 = service_->putFileAt(me, "/one.txt", "1");
  const int64_t f2 = service_->putFileAt(me, "/two.txt", "2");
  // 0 is what the service gives for a path with nothing there, so a positive value means the item
  // exists.
  ASSERT_TRUE(a > 0 && b > 0 && dest > 0 && f1 > 0 && f2 > 0);
  EXPECT_EQ(client_->move(me, {a, b}, {f1, f2}, dest), kQVSuccess);
  EXPECT_EQ(service_->folderIDAt(me, "/dest/a/"), a);
  EXPECT_EQ(service_->fileIDAt(me, "/dest/two.txt"), f2);
  // Removes one folder and one of the two moved files; two.txt must stay, which shows that the
  // batch takes just the items it names.
  EXPECT_EQ(client_->remove(me, {a}, {f1}), kQVSuccess);
  EXPECT_EQ(service_->folderIDAt(me, "/dest/a/"), 0);
  EXPECT_EQ(service_->fileIDAt(me, "/dest/one.txt"), 0);
  EXPECT_EQ(service_->fileIDAt(me, "/dest/two.txt"), f2);
}

TEST_F(FileCallsRoundTripTest, ShareLinkCreatedLookedUpCopiedAndClosed) {
  const int64_t alice = signIn("alice", "pw-alice");
  const int64_t fileID = service_->putFileAt(alice, "/report.pdf", "pdf bytes");
  ASSERT_GT(fileID, 0);

  bool done = false;
  std::optional<std::vector<ShareInfo>> created;
  client_->createNewShare(alice, fileID, false, std::string("abc123"), [&](QVResult c, auto l) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    created = std::move(l);
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_TRUE(created && created->size() == 1);
  const ShareInfo share = created->front();
  EXPECT_EQ(share.resourceID, fileID);
  EXPECT_FALSE(share.isFolder);
  // The token is the text after the last slash of the link: a link ending in /s/T1 gives T1.
  const std::string token = share.siteUrl.substr(share.siteUrl.rfind('/') + 1);
  ASSERT_FALSE(token.empty());

  done = false;
  size_t listed = 0;
  client_->getAllShareInfos(alice, [&](QVResult c, auto l) {
    done = true;
    EXPECT_EQ(c, kQVSuccess);
    listed = l ? l->size() : 99;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(listed, 1u);

  QVShareInfo details;
  ASSERT_EQ(client_->getShareInfo(token, details), kQVSuccess);
  EXPECT_EQ(details.name, std::optional<std::string>("report.pdf"));
  EXPECT_TRUE(details.hasPassword);

  // Another account saves the shared file into its own space.
  const int64_t bob = service_->addAccount("bob", "pw-bob");
  // A client of its own, because client_ stays signed in as alice, who closes the share later.
  auto other = makeClient(service_->caCertPath());
  ASSERT_EQ(other->loginWithName("bob", "pw-bob", "ALL", std::nullopt), kQVSuccess);
  // The wrong password is tried first and must be refused; the right one then makes the copy.
  EXPECT_EQ(other->copyFile(token, std::string("wrong1")), kQVNoPrivilege);
  EXPECT_EQ(other->copyFile(token, std::string("abc123")), kQVSuccess);
  const int64_t copied = service_->fileIDAt(bob, "/report.pdf");
  ASSERT_GT(copied, 0);
  // Read through bob's space and the copy's own identifier, so the bytes are known to be reachable
  // there.
  EXPECT_EQ(service_->fileContent(bob, copied), std::optional<std::string>("pdf bytes"));

  std::string link, key;
  QVFileInfo chosen;
  chosen.fileID = fileID;
  EXPECT_EQ(client_->getSharedLinkFromAppSync("vexadrive", {}, {chosen}, true, link, key),
            kQVSuccess);
  EXPECT_FALSE(link.empty());
  EXPECT_FALSE(key.empty());

  EXPECT_EQ(waitCode([&](auto cb) { client_->closeShare(alice, share.shareID, std::move(cb)); }),
            kQVSuccess);
  // Closing is not repeatable: the first call ended the share, and the second gets an error code.
  EXPECT_EQ(waitCode([&](auto cb) { client_->closeShare(alice, share.shareID, std::move(cb)); }),
            kQVHeaderError500);
}

TEST_F(FileCallsRoundTripTest, PieceUploadThenCommit) {
  const int64_t me = signIn();
  ASSERT_GT(service_->createFolderAt(me, "/photos/"), 0);
  const std::string content = randomBytes(300000, 21);
  // Pairs of offset and length that cover the 300000 bytes without a gap: 0 to 100000, then 100000
  // to 300000.
  const std::vector<std::pair<int64_t, int64_t>> pieces = {{0, 100000}, {100000, 200000}};
  int64_t fileID = 0;
  for (const auto& [offset, length] : pieces) {
    bool done = false;
    QVResult code = 1;
    (void)client_->chunkUpload(
        content.substr(static_cast<size_t>(offset), static_cast<size_t>(length)), me, fileID, 0,
        "/photos/", "a.jpg", 300000, offset, "", 0, {}, [&](QVResult c, int64_t value) {
          done = true;
          code = c;
          // The first piece goes out with identifier 0 and gets one back. The second piece passes
          // it on to join the same file, so the pieces run one after the other.
          if (c == kQVSuccess) fileID = value;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_EQ(code, kQVSuccess);
    ASSERT_NE(fileID, 0);
  }
  // The commit follows the last piece, and the file is then looked for at its path.
  EXPECT_EQ(client_->chunkCommit(me, fileID), kQVSuccess);
  EXPECT_EQ(service_->fileIDAt(me, "/photos/a.jpg"), fileID);
  const auto stored = service_->fileContent(me, fileID);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == content);
}

TEST_F(FileCallsRoundTripTest, WholeFileUploadAndDownloadStreamThroughFiles) {
  const int64_t me = signIn();
  // mkdtemp() writes the chosen name over the X letters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/vx-roundtrip-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string content = randomBytes(6 * 1000 * 1000 + 11, 12);
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the upload reads it.
  std::ofstream(dir / "in.bin", std::ios::binary) << content;
  ASSERT_GT(service_->createFolderAt(me, "/up/"), 0);

  bool done = false;
  QVResult code = 1;
  int64_t fileID = 0;
  // The name in the space differs from the local one and contains a space, so the file must be
  // stored under the given name.
  client_->uploadFile(me, "/up/", dir / "in.bin", "in put.bin", {}, [&](QVResult c, int64_t id) {
    done = true;
    code = c;
    fileID = id;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_EQ(code, kQVSuccess);
  ASSERT_NE(fileID, 0);
  EXPECT_EQ(service_->fileIDAt(me, "/up/in put.bin"), fileID);
  const auto stored = service_->fileContent(me, fileID);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == content);

  // The upload callback passes an identifier but no version, and the download needs both, so the
  // version is looked up here.
  QVFileInfo info;
  ASSERT_EQ(client_->getFileInfoByIDSync(me, fileID, info), kQVSuccess);
  const fs::path out = dir / "out.bin";
  EXPECT_EQ(waitCode([&](auto cb) {
              client_->simpleDownloadFile(me, fileID, info.fileVersion, out.string(), {},
                                          std::move(cb));
            }),
            kQVSuccess);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(back == content);
  // With an error code argument, a failed clean-up does not throw and so does not fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vx::testing
