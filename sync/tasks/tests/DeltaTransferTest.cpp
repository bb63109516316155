// Delta transfer against the local Movari service: chunk layout and digests,
// the chunk lists announced for new and changed files, the download list,
// and the two resume checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/base/FileDigest.h"
#include "sdk/WeakCheckSum.h"
#include "sync/tasks/tests/TransferFixture.h"

namespace vx::testing {
namespace {

// Runs the chunk logic first on plain bytes and records, then on real files against the service.
// There, a DeltaTransfer call checks or announces a file and leaves its chunk list in
// assistant_->progress(), which the tests touch inside onQueue(). Uploads number their chunks from
// 0 and take over the service's own IDs from its answer. For a changed file the order is announce,
// transfer, commit, and then the content is read back. Chunks are 2097143 bytes long except the
// last; status 1 marks a chunk still to move, 0 one that is done.
TEST(DeltaTransferChunks, WeakChecksumVectorsAndChunkRecords) {
  struct Case {
    std::string bytes;
    uint32_t weak;
  };
  // The weak sum packs two 16-bit sums. For "abc" the low half is 97+98+99 = 294 and the high half
  // adds the running totals, 97+195+294 = 586, so the result is 586*65536+294 = 38404390. The byte
  // 0xFF counts as -1, not 255, which fills both halves with ones.
  for (const Case& c : {Case{"abc", 38404390u}, Case{"\xFF", 4294967295u}, Case{"", 0u}}) {
    const ChunkStatus first = DeltaTransfer::buildNewChunk(c.bytes, 0, nullptr);
    EXPECT_EQ(first.weakCheckSum, c.weak) << c.bytes.size();
    EXPECT_EQ(first.MD5, MD5String(c.bytes));
    EXPECT_EQ(first.length, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(first.chunkID, 0);
    EXPECT_EQ(first.pioneerChunkID, -1);
    EXPECT_EQ(first.startPosition, 0);
    EXPECT_EQ(first.status, 1);
  }
  const ChunkStatus a = DeltaTransfer::buildNewChunk("abc", 0, nullptr);
  // The previous chunk supplies both link and offset: "abc" takes 3 bytes from 0, so "de" starts
  // at 3. Chunks therefore have to be built in file order.
  const ChunkStatus b = DeltaTransfer::buildNewChunk("de", 1, &a);
  EXPECT_EQ(b.pioneerChunkID, 0);
  EXPECT_EQ(b.startPosition, 3);
  EXPECT_EQ(b.chunkID, 1);
}

// completeProgress() checks the whole answer before it writes anything, so a refused answer leaves
// the local records as they were. Entries are matched by position: reply[0] belongs to
// progress[0], whatever ID it carries.
TEST(DeltaTransferChunks, ServiceAnswerOfAnotherLengthOrChunkZeroIsRefused) {
  std::vector<ChunkStatus> progress(2);
  progress[0].chunkID = 0;
  progress[1].chunkID = 1;
  progress[0].status = progress[1].status = 1;
  std::vector<QVChunkDeltaInfo> reply(1);
  reply[0].chunkID = 7;
  EXPECT_EQ(DeltaTransfer::completeProgress(progress, reply), kQVServerUnavailable);
  reply.resize(2);
  // An ID of 0 is refused. The first entry is good here, so an update made entry by entry would
  // already have turned progress[0] into 7.
  reply[1].chunkID = 0;
  EXPECT_EQ(DeltaTransfer::completeProgress(progress, reply), kQVServerUnavailable);
  EXPECT_EQ(progress[0].chunkID, 0);  // unchanged
  reply[1].chunkID = 8;
  // needUpload decides the final status: set for the second entry, it keeps that chunk at 1, while
  // the first entry leaves it at its default and its chunk drops to 0.
  reply[1].needUpload = true;
  reply[0].pioneerChunkID = -1;
  reply[0].succeedingChunkID = 8;
  ASSERT_EQ(DeltaTransfer::completeProgress(progress, reply), kQVSuccess);
  EXPECT_EQ(progress[0].chunkID, 7);
  EXPECT_EQ(progress[0].succeedingChunkID, 8);
  EXPECT_EQ(progress[0].status, 0);  // the service holds it
  EXPECT_EQ(progress[1].status, 1);
}

class DeltaTransferTest : public TransferFixture {};

TEST_F(DeltaTransferTest, OneReadGivesChunksAndWholeDigestForEverySize) {
  // The sizes sit on the chunk borders: no bytes, exactly one chunk, one chunk plus a byte, and a
  // partly filled second chunk.
  for (int64_t size : {int64_t{0}, int64_t{2097143}, int64_t{2097144}, int64_t{3000000}}) {
    SCOPED_TRACE(size);
    const std::string content = bytesOf(size, static_cast<uint32_t>(size));
    QVFileInfo info = localFile("f" + std::to_string(size) + ".bin", content);
    std::vector<ChunkStatus> chunks;
    std::string md5;
    ASSERT_EQ(DeltaTransfer::scanFile(info.fileAbsPath, &info, chunks, md5), kQVSuccess);
    EXPECT_EQ(md5, MD5String(content));
    // Rounds up without a special case for 0: (0+2097142)/2097143 is 0, while 2097143 bytes give 1
    // and 2097144 give 2.
    const size_t expected = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
    ASSERT_EQ(chunks.size(), expected);
    int64_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      EXPECT_EQ(c.chunkID, static_cast<int64_t>(i));
      EXPECT_EQ(c.startPosition, offset);
      EXPECT_EQ(c.length, std::min(kChunkSize, size - offset));
      EXPECT_EQ(c.pioneerChunkID, i == 0 ? -1 : static_cast<int64_t>(i) - 1);
      EXPECT_EQ(c.succeedingChunkID, i + 1 == chunks.size() ? -1 : static_cast<int64_t>(i) + 1);
      const std::string_view bytes(content.data() + offset, static_cast<size_t>(c.length));
      EXPECT_EQ(c.MD5, MD5String(bytes));
      EXPECT_EQ(c.weakCheckSum, weakCheckSum(bytes));
      EXPECT_EQ(c.status, 1);
      offset += c.length;
    }
    if (size == 2097144) {
      EXPECT_EQ(chunks[1].length, 1);
      EXPECT_EQ(chunks[1].startPosition, 2097143);
    }
  }
  // A file that is not as recorded is refused.
  QVFileInfo changed = localFile("changed.bin", "12345");
  // The file holds 5 bytes but the record now says 4, so the scan must stop instead of describing
  // content that the record does not match.
  changed.fileSize = 4;
  std::vector<ChunkStatus> chunks;
  std::string md5;
  EXPECT_EQ(DeltaTransfer::scanFile(changed.fileAbsPath, &changed, chunks, md5), kQVTaskCancelled);
}

TEST_F(DeltaTransferTest, NewFileAnnouncesEveryChunkAndTakesTheServiceIdentifiers) {
  QVFileInfo info = localFile("three.bin", bytesOf(3000000));
  Outcome out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().uploadNewFile(space_, info, *assistant_, std::move(done));
  });
  ASSERT_EQ(out.code->load(), kQVSuccess);
  EXPECT_GT(info.fileID, 0);
  EXPECT_GT(info.fileVersion, 0);
  EXPECT_EQ(info.fileMD5, MD5String(bytesOf(3000000)));

  const auto request = lastRequest();
  ASSERT_EQ(request.command(), "100");
  std::string c;
  for (const auto& p : request.parts) {
    if (p.name == "c") c = p.content;
  }
  const auto file = nlohmann::json::parse(c)["files"][0];
  EXPECT_EQ(file["md5"], info.fileMD5);
  EXPECT_EQ(file["size"], 3000000);
  ASSERT_EQ(file["chunks"].size(), 2u);
  const auto& c0 = file["chunks"][0];
  const auto& c1 = file["chunks"][1];
  EXPECT_EQ(c0["size"], 2097143);
  EXPECT_EQ(c0["index"], 0);
  // Before the service has given IDs, the links are positions in this list, with -1 for no
  // neighbour, so a file of two chunks reads -1/1 and then 0/-1.
  EXPECT_EQ(c0["pre"], -1);
  EXPECT_EQ(c0["next"], 1);
  EXPECT_EQ(c1["size"], 902857);
  EXPECT_EQ(c1["index"], 1);
  EXPECT_EQ(c1["pre"], 0);
  EXPECT_EQ(c1["next"], -1);
  for (const auto& chunk : {c0, c1}) {
    EXPECT_EQ(chunk["needUpload"], true);
    EXPECT_EQ(chunk["operation"], 1);
    EXPECT_EQ(chunk["generPre"], true);
    EXPECT_EQ(chunk["generNext"], true);
    EXPECT_TRUE(chunk.contains("checkSum"));
    EXPECT_EQ(chunk["md5"].get<std::string>().size(), 32u);
  }
  onQueue([&] {
    const auto& p = assistant_->progress();
    ASSERT_EQ(p.size(), 2u);
    // The service's IDs have replaced 0 and 1, so the links must be rewritten with them; a link
    // left as a position would name the wrong chunk.
    EXPECT_GT(p[0].chunkID, 0);
    EXPECT_EQ(p[0].succeedingChunkID, p[1].chunkID);
    EXPECT_EQ(p[1].pioneerChunkID, p[0].chunkID);
    EXPECT_EQ(p[0].status, 1);
    EXPECT_EQ(p[1].status, 1);
  });

  // An empty file is announced without chunks and with the digest of no
  // bytes.
  QVFileInfo empty = localFile("empty.txt", "");
  out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().uploadNewFile(space_, empty, *assistant_, std::move(done));
  });
  ASSERT_EQ(out.code->load(), kQVSuccess);
  EXPECT_EQ(empty.fileMD5, std::string(kZeroSizeMD5));
  EXPECT_GT(empty.fileID, 0);
  for (const auto& p : lastRequest().parts) {
    if (p.name == "c") {
      EXPECT_FALSE(nlohmann::json::parse(p.content)["files"][0].contains("chunks"));
    }
  }
  // The previous upload left two chunks in the same assistant, so an empty list here also shows
  // that they were cleared.
  onQueue([&] { EXPECT_TRUE(assistant_->progress().empty()); });
}

TEST_F(DeltaTransferTest, ChangedFileSendsItsWholeListAndUnchangedContentSendsNothing) {
  const std::string first = bytesOf(3000000, 1);
  QVFileInfo info = localFile("doc.bin", first);
  // These two steps make a version the service holds; synced keeps its record as the base that
  // both later uploads are compared with.
  ASSERT_EQ(uploadNew(info), kQVSuccess);
  ASSERT_EQ(commit(info), kQVSuccess);
  const QVFileInfo synced = info;

  // Same content saved again: -31 and no chunk-list request.
  const size_t before = requestsOf("500");
  TempFolder::write(info.fileAbsPath, first);
  // The record is read from disk again after the write, then given the service's ID and version,
  // which the disk cannot supply.
  QVFileInfo again = recordOf(info.fileAbsPath);
  again.fileID = synced.fileID;
  again.fileVersion = synced.fileVersion;
  Outcome out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().uploadModifiedFile(space_, synced, again, *assistant_,
                                                       std::move(done));
  });
  EXPECT_EQ(out.code->load(), kQVFileUnchanged);
  EXPECT_EQ(requestsOf("500"), before);

  // New content: the list of all its chunks, a new version, and after the
  // transfer and commit the service holds the new bytes.
  const std::string second = first.substr(0, 2500000) + bytesOf(1000000, 9);
  // The new content is 3500000 bytes and differs from byte 2500000 on, so the first chunk of
  // 2097143 bytes is unchanged. It is listed all the same, which makes two chunks.
  TempFolder::write(info.fileAbsPath, second);
  QVFileInfo changed = recordOf(info.fileAbsPath);
  changed.fileID = synced.fileID;
  changed.fileVersion = synced.fileVersion;
  out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().uploadModifiedFile(space_, synced, changed, *assistant_,
                                                       std::move(done));
  });
  ASSERT_EQ(out.code->load(), kQVSuccess);
  EXPECT_EQ(requestsOf("500"), before + 1);
  EXPECT_GT(changed.fileVersion, synced.fileVersion);
  EXPECT_EQ(changed.fileMD5, MD5String(second));
  onQueue([&] { EXPECT_EQ(assistant_->progress().size(), 2u); });
  // No chunk list is passed here: the transfer works on the one the announcement left in the
  // assistant, so it must follow that call, and the commit must follow the transfer.
  Outcome moved = run([&](auto done) {
    assistant_->initTaskAndStart(space_, changed, changed.fileAbsPath, kTransferNewUpload,
                                 std::move(done));
  });
  ASSERT_EQ(moved.code->load(), kQVSuccess);
  ASSERT_EQ(commit(changed), kQVSuccess);
  EXPECT_EQ(service_->fileContent(space_, changed.fileID), second);
}

TEST_F(DeltaTransferTest, DownloadListOfAServiceFileAndOfAnEmptyOne) {
  const std::string content = bytesOf(3000000, 4);
  ASSERT_GT(service_->putFileAt(space_, "/d.bin", content), 0);
  const QVFileInfo server = serverFile("/d.bin");
  Outcome out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().downloadFile(space_, server, tmp_.file("cache"), *assistant_,
                                                 std::move(done));
  });
  ASSERT_EQ(out.code->load(), kQVSuccess);
  onQueue([&] {
    const auto& p = assistant_->progress();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].length, 2097143);
    EXPECT_EQ(p[1].startPosition, 2097143);
    EXPECT_EQ(p[1].length, 902857);
    EXPECT_EQ(p[0].MD5, MD5String(std::string_view(content).substr(0, 2097143)));
    EXPECT_EQ(p[0].status, 1);
    EXPECT_EQ(p[1].status, 1);
    EXPECT_EQ(p[0].succeedingChunkID, p[1].chunkID);
  });

  // An empty file needs no request.
  ASSERT_GT(service_->putFileAt(space_, "/e.txt", ""), 0);
  const QVFileInfo empty = serverFile("/e.txt");
  const size_t before = service_->requests().size();
  out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().downloadFile(space_, empty, tmp_.file("cache2"), *assistant_,
                                                 std::move(done));
  });
  EXPECT_EQ(out.code->load(), kQVSuccess);
  EXPECT_EQ(service_->requests().size(), before);
  onQueue([&] { EXPECT_TRUE(assistant_->progress().empty()); });

  // A version the service no longer has is refused.
  QVFileInfo old = server;
  old.fileVersion += 5;
  out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().downloadFile(space_, old, tmp_.file("cache3"), *assistant_,
                                                 std::move(done));
  });
  EXPECT_EQ(out.code->load(), kQVServerVersionChanged);
}

// Answers that cannot be acted on are refused as unreadable (9000): a
// chunk list that does not lay out the file's size, and a pre-add answer
// that names no file identifier.
TEST_F(DeltaTransferTest, ChunkListThatDoesNotAddUpAndPreAddWithoutIdGive9000) {
  ASSERT_GT(service_->putFileAt(space_, "/d.bin", bytesOf(5000, 6)), 0);
  // The service lists 5000 bytes while the record claims 5001, then 4999, so a list that is too
  // short and one that is too long are both refused.
  for (int64_t delta : {int64_t{1}, int64_t{-1}}) {
    QVFileInfo wrong = serverFile("/d.bin");
    wrong.fileSize += delta;
    Outcome out = run([&](auto done) {
      DeltaTransfer::sharedTransfer().downloadFile(space_, wrong, tmp_.file("cache"), *assistant_,
                                                   std::move(done));
    });
    EXPECT_EQ(out.code->load(), kQVServerUnavailable) << delta;
  }

  // This answer to command 100 reports success yet carries no file ID. Accepting it would leave a
  // file that no later call could name, so the upload fails and the record gets no ID.
  movari::local::Fault noID;
  noID.command = "100";
  noID.body = R"({"files":[{"suc":true,"updateVersion":1}]})";
  noID.times = 1;
  service_->addFault(noID);
  QVFileInfo info = localFile("new.bin", bytesOf(1000, 2));
  Outcome out = run([&](auto done) {
    DeltaTransfer::sharedTransfer().uploadNewFile(space_, info, *assistant_, std::move(done));
  });
  EXPECT_EQ(out.code->load(), kQVServerUnavailable);
  EXPECT_LE(info.fileID, 0);
}

TEST_F(DeltaTransferTest, ResumeChecksCompareEveryChunkWithTheFile) {
  const std::string content = bytesOf(3000000, 6);
  QVFileInfo info = localFile("resume.bin", content);
  std::vector<ChunkStatus> chunks;
  std::string md5;
  ASSERT_EQ(DeltaTransfer::scanFile(info.fileAbsPath, &info, chunks, md5), kQVSuccess);
  info.fileMD5 = md5;
  chunks[0].status = 0;  // one chunk sent before the break
  // Each run starts from the same saved list, whatever an earlier check did to the progress. The
  // probe's time is cleared so that a successful check has to fill in the file's present one.
  auto checkUpload = [&] {
    onQueue([&] { assistant_->progress() = chunks; });
    QVFileInfo probe = info;
    probe.fileModifyTime = 0;
    Outcome out = run([&](auto done) {
      DeltaTransfer::sharedTransfer().continueUploadFile(probe, *assistant_, std::move(done));
    });
    if (out.code->load() == kQVSuccess) {
      EXPECT_EQ(probe.fileModifyTime, recordOf(info.fileAbsPath).fileModifyTime);
    }
    return out.code->load();
  };
  EXPECT_EQ(checkUpload(), kQVSuccess);
  // An edit in a chunk not yet sent, size unchanged: refused.
  std::string edited = content;
  // Byte 2500000 lies in the second chunk, which starts at 2097143 and still has status 1.
  // Flipping one bit leaves the size alone, so only the content can tell.
  edited[2500000] ^= 1;
  TempFolder::write(info.fileAbsPath, edited);
  EXPECT_EQ(checkUpload(), kQVTaskCancelled);
  TempFolder::write(info.fileAbsPath, content + "x");
  EXPECT_EQ(checkUpload(), kQVTaskCancelled);
  std::filesystem::remove(info.fileAbsPath);
  EXPECT_EQ(checkUpload(), kQVTaskCancelled);

  // Download: the done chunk must be in the cache file as listed.
  const std::string cache = tmp_.file("cache.part");
  // The local file has been removed by now, so this check rests on the chunk list and the cache
  // file.
  auto checkDownload = [&] {
    onQueue([&] { assistant_->progress() = chunks; });
    Outcome out = run([&](auto done) {
      DeltaTransfer::sharedTransfer().continueDownloadFile(info, cache, *assistant_,
                                                           std::move(done));
    });
    return out.code->load();
  };
  EXPECT_EQ(checkDownload(), kQVTaskCancelled);  // no cache file
  // Just the first chunk is on disk. That is enough, because the second has status 1 and is yet to
  // be fetched.
  TempFolder::write(cache, content.substr(0, 2097143));
  EXPECT_EQ(checkDownload(), kQVSuccess);
  TempFolder::write(cache, content.substr(0, 1000000));  // shorter than the done chunk
  EXPECT_EQ(checkDownload(), kQVTaskCancelled);
  std::string corrupted = content.substr(0, 2097143);
  // The length is right and one bit is wrong, so a check of the size alone would resume on damaged
  // data.
  corrupted[10] ^= 0x40;
  TempFolder::write(cache, corrupted);
  EXPECT_EQ(checkDownload(), kQVTaskCancelled);
}

}  // namespace
}  // namespace vx::testing
