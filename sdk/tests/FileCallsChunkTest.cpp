// The chunk exchange: the weak checksum, the chunk objects of pre-add and
// delta list, how each reply is judged, chunk send and receive with
// cancellation and the length check, eight chunk requests in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "foundation/dispatch/SerialQueue.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sdk/tests/RawHttpPeer.h"

namespace vx::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// The checksum straight from its definition: signed bytes, both sums kept
// modulo 65536 as non-negative values.
uint32_t referenceCheckSum(const std::string& bytes) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  int64_t a = 0, c = 0;
  for (int64_t i = 0; i < n; ++i) {
    // The cast makes a byte of 0x80 or above negative even where plain char is unsigned. The byte
    // 0xFF counts as -1 here, not as 255.
    const int64_t b = static_cast<signed char>(bytes[static_cast<size_t>(i)]);
    // In C++ the remainder keeps the sign of the dividend, so adding 65536 and reducing again is
    // what brings the sum into 0..65535. For a first byte of 0xFF, -1 % 65536 is -1, and the
    // second step makes it 65535.
    a = ((a + b) % 65536 + 65536) % 65536;
    // The first byte has weight n and the last has weight 1, so the order of the bytes matters,
    // unlike in the plain sum. Reducing on each round keeps the running value small, and the
    // 64-bit product has ample room for these lengths.
    c = ((c + (n - i) * b) % 65536 + 65536) % 65536;
  }
  // Both sums are below 65536, so the result fits 32 bits and the cast drops nothing. For "abc" it
  // is 586 * 65536 + 294 = 38404390.
  return static_cast<uint32_t>(c * 65536 + a);
}

TEST(WeakCheckSumTest, KnownValues) {
  struct Case {
    std::string bytes;
    uint32_t expected;
  };
  // The expected values are worked out by hand, so they don't depend on the reference function
  // above. A single 0xFF leaves 65535 in both halves, which gives 65535 * 65536 + 65535 =
  // 4294967295, the largest 32-bit value.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 38404390u},  // a = 294, c = 3*97 + 2*98 + 99 = 586
      {"\xFF", 4294967295u},
      {"\x80", 65408u * 65536u + 65408u},  // -128 wraps in both sums
      {"\x01\xFF", 1u * 65536u + 0u},      // a = 1 - 1 = 0, c = 2 - 1 = 1
  };
  // A failure prints the length, since several of the inputs are not printable text.
  for (const auto& c : cases) EXPECT_EQ(weakCheckSum(c.bytes), c.expected) << c.bytes.size();
}

TEST(WeakCheckSumTest, MatchesTheDefinitionOnRandomAndChunkSizedInputs) {
  // The last length is one past the modulus: the first byte of 65537 has weight 65537, which
  // counts as 1 modulo 65536. An implementation that cuts down the weight or its sums wrongly
  // would differ from the reference here.
  for (size_t n : {1u, 2u, 7u, 255u, 256u, 4097u, 65537u}) {
    const std::string bytes = randomBytes(n, n);
    EXPECT_EQ(weakCheckSum(bytes), referenceCheckSum(bytes)) << n;
  }
  // A whole chunk of 0x7F bytes and one of 0x80 bytes: the largest positive
  // and negative products.
  for (char fill : {'\x7F', '\x80'}) {
    // Every byte has the same sign, so no term cancels another as happens with random input, and
    // the sums go as far in one direction as a chunk of this length can take them.
    const std::string bytes(static_cast<size_t>(kChunkLength), fill);
    EXPECT_EQ(weakCheckSum(bytes), referenceCheckSum(bytes));
  }
}

// Helpers that turn the client's callback calls into plain calls: each starts the request, waits
// for the completion and returns what was reported. A canned answer must therefore be set up
// before the helper is called.
class FileCallsChunkTest : public FileCallsFixture {
 protected:
  // The starting ids of -1 differ from the 0 that a failed pre-add reports, so a test can tell a
  // reported failure from a callback that never ran.
  struct PreAdd {
    QVResult code = 1;
    int64_t fileID = -1, version = -1;
    // No value means the reply named no file, while an empty vector means it named a file without
    // chunks. The tests check the two separately.
    std::optional<std::vector<QVChunkDeltaInfo>> list;
  };
  PreAdd preAdd(int64_t space, const QVFileInfo& info, const std::vector<QVChunkDeltaInfo>& list) {
    PreAdd r;
    bool done = false;
    client_->preAddFile(space, info, list, [&](QVResult c, int64_t id, int64_t v, auto l) {
      // Catches a completion that is delivered a second time while the wait below is still
      // running.
      EXPECT_FALSE(done);
      done = true;
      r.code = c;
      r.fileID = id;
      r.version = v;
      r.list = std::move(l);
    });
    // EXPECT and not ASSERT, because the fatal form of the macro can only be used in a function
    // that returns void.
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return r;
  }
  // The client appends to the caller's list on success, so a test passes the same list again to
  // see what a later call adds or leaves alone.
  QVResult chunksInfo(int64_t space, int64_t fileID, int64_t version,
                      std::shared_ptr<std::vector<ChunkStatus>> list) {
    return waitCode(
        [&](auto cb) { client_->getFileChunksInfo(space, fileID, version, list, std::move(cb)); });
  }
};

TEST_F(FileCallsChunkTest, PreAddSendsTheFileAndItsChunksAsPartC) {
  const int64_t me = signIn();
  answer("100", R"({"files":[{"id":70,"updateVersion":1}]})");
  QVFileInfo empty;
  empty.filePID = 0;
  empty.fileName = "empty";
  empty.fileExt = "";
  empty.fileMD5 = std::string(kZeroSizeMD5);
  // Octal 0644 is decimal 420, the number that the JSON below expects under "fileAttribute".
  empty.fileAttribute = 0644;
  const PreAdd r = preAdd(me, empty, {});
  EXPECT_EQ(r.code, kQVSuccess);
  EXPECT_EQ(r.fileID, 70);
  EXPECT_EQ(r.version, 1);
  ASSERT_TRUE(r.list);
  EXPECT_TRUE(r.list->empty());  // a reply element without "chunks"
  auto req = lastOf("100");
  ASSERT_EQ(req.parts.size(), 1u);
  EXPECT_EQ(req.parts[0].name, "c");
  EXPECT_EQ(req.parts[0].fileName, "file");
  EXPECT_EQ(req.parts[0].contentType, "application/octet-stream");
  // Both sides are parsed first, so key order and spacing don't matter but an extra or missing key
  // does. With no chunks to send, the "chunks" key is left out altogether, while the empty
  // extension is still sent as "".
  EXPECT_EQ(json::parse(req.parts[0].content),
            json::parse(R"({"files":[{"dirId":0,"md5":"d41d8cd98f00b204e9800998ecf8427e",)"
                        R"("fileName":"empty","extension":"","size":0,"fileAttribute":420}]})"));

  // Temporary entries carry "index" only; known ones "id" and "index" 0.
  QVChunkDeltaInfo tmp;
  tmp.chunkID = 3;
  tmp.isTmp = true;
  // The largest 32-bit checksum. It has to reach the JSON as 4294967295; passing through a signed
  // 32-bit type on the way would turn it into -1.
  tmp.weakCheckSum = 4294967295LL;
  tmp.MD5 = "m1";
  tmp.length = 5;
  tmp.pioneerChunkID = -1;
  tmp.succeedingChunkID = 5001;
  tmp.isPTmp = true;
  tmp.needUpload = true;
  tmp.operation = 1;
  QVChunkDeltaInfo known;
  known.chunkID = 5001;
  known.pioneerChunkID = 3;
  known.succeedingChunkID = -1;
  known.isPTmp = true;
  QVFileInfo file;
  file.filePID = 12;
  file.fileName = "a.b";
  file.fileExt = "txt";
  file.fileSize = 5;
  file.fileMD5 = "f";
  (void)preAdd(me, file, {tmp, known});
  // The canned answer for command 100 is still in force, so the second pre-add got the same reply
  // as the first. Only the request matters here, and lastOf picks the newer of the two.
  const json sent = json::parse(lastOf("100").parts[0].content)["files"][0];
  EXPECT_EQ(sent["dirId"], 12);
  EXPECT_EQ(sent["fileName"], "a.b");
  EXPECT_EQ(sent["extension"], "txt");
  ASSERT_EQ(sent["chunks"].size(), 2u);
  EXPECT_EQ(sent["chunks"][0],
            json::parse(R"({"checkSum":4294967295,"md5":"m1","size":5,"needUpload":true,)"
                        R"("operation":1,"index":3,"pre":-1,"generPre":true,"next":5001,)"
                        R"("generNext":false})"));
  EXPECT_EQ(sent["chunks"][1]["id"], 5001);
  EXPECT_EQ(sent["chunks"][1]["index"], 0);
}

TEST_F(FileCallsChunkTest, PreAddWithoutAFileInTheReplyIs9000) {
  const int64_t me = signIn();
  // An empty file array, an object without "files" and text that is not JSON all end the same way:
  // one code, zero for both numbers and no list.
  for (const char* body : {R"({"files":[]})", R"({"other":1})", "garbled"}) {
    service_->clearFaults();
    answer("100", body);
    const PreAdd r = preAdd(me, QVFileInfo(), {});
    EXPECT_EQ(r.code, kQVServerUnavailable) << body;
    EXPECT_EQ(r.fileID, 0);
    EXPECT_EQ(r.version, 0);
    EXPECT_FALSE(r.list);
  }
  service_->clearFaults();
  // The error header decides the code before the body is looked at. The empty body alone would
  // have given the unavailable code of the cases above.
  answer("100", "", {{"e", "-80"}});
  const PreAdd r = preAdd(me, QVFileInfo(), {});
  EXPECT_EQ(r.code, kQVOutOfQuota);
  EXPECT_FALSE(r.list);
}

TEST_F(FileCallsChunkTest, DeltaListReplacesVersionAndListOnlyWithAFileInTheReply) {
  const int64_t me = signIn();
  // This object goes both ways: its version is sent with the request, and a successful reply
  // writes the new version back into it. The list fromSvr is shared with the call in the same
  // manner.
  auto info = std::make_shared<QVFileInfo>();
  info->fileID = 9;
  info->fileVersion = 4;
  info->fileSize = 3;
  info->fileMD5 = "x";
  // A marker entry with an id that no reply uses. Finding it afterwards proves that a failed call
  // did not touch the list.
  QVChunkDeltaInfo kept;
  kept.chunkID = 123;
  auto fromSvr = std::make_shared<std::vector<QVChunkDeltaInfo>>(1, kept);

  // Sound form: no file element means no version to upload; the call fails
  // and changes nothing (it would otherwise hand out version 0).
  for (const char* body : {R"({"files":[]})", R"({"x":1})", "garbled"}) {
    service_->clearFaults();
    answer("500", body);
    EXPECT_EQ(waitCode([&](auto cb) {
                client_->incSendChunkDeltaList(me, info, {}, fromSvr, std::move(cb));
              }),
              kQVServerUnavailable)
        << body;
    EXPECT_EQ(info->fileVersion, 4);
    ASSERT_EQ(fromSvr->size(), 1u);
    EXPECT_EQ((*fromSvr)[0].chunkID, 123);
  }

  service_->clearFaults();
  answer("500", R"({"files":[{"updateVersion":5,"chunks":[{"id":1,"needUpload":false},)"
                R"({"id":2,"needUpload":true,"pre":1,"next":-1}]}]})");
  QVChunkDeltaInfo c = planChunks("abc")[0];
  EXPECT_EQ(waitCode([&](auto cb) {
              client_->incSendChunkDeltaList(me, info, {c}, fromSvr, std::move(cb));
            }),
            kQVSuccess);
  EXPECT_EQ(info->fileVersion, 5);
  // Two entries and not three: the reply's chunks replace the marker entry. The chunk info call
  // differs, as it appends to the list it is given.
  ASSERT_EQ(fromSvr->size(), 2u);
  EXPECT_FALSE((*fromSvr)[0].needUpload);
  EXPECT_TRUE((*fromSvr)[1].needUpload);
  EXPECT_EQ((*fromSvr)[1].pioneerChunkID, 1);
  auto req = lastOf("500");
  EXPECT_TRUE(req.parts.empty());  // a plain text field "c"
  const json sent = requestObject(req)["files"][0];
  EXPECT_EQ(sent["id"], 9);
  // The request carries the version held before the call, 4, although info already says 5 by the
  // time this line runs.
  EXPECT_EQ(sent["version"], 4);
  EXPECT_EQ(sent["md5"], "x");
  EXPECT_EQ(sent["size"], 3);
  EXPECT_EQ(sent["chunks"][0]["checkSum"], 38404390u);

  // A file element without "chunks" empties the list.
  service_->clearFaults();
  answer("500", R"({"files":[{"updateVersion":6}]})");
  EXPECT_EQ(waitCode([&](auto cb) {
              client_->incSendChunkDeltaList(me, info, {}, fromSvr, std::move(cb));
            }),
            kQVSuccess);
  EXPECT_EQ(info->fileVersion, 6);
  EXPECT_TRUE(fromSvr->empty());
  EXPECT_FALSE(requestObject(lastOf("500"))["files"][0].contains("chunks"));
}

TEST_F(FileCallsChunkTest, ChunkInfoIsJudgedBySucAndVersion) {
  const int64_t me = signIn();
  ChunkStatus existing;
  existing.chunkID = 555;
  auto list = std::make_shared<std::vector<ChunkStatus>>(1, existing);
  struct Case {
    std::string body;
    std::map<std::string, std::string> headers;
    QVResult code;
  };
  // The first reply has the right version and a chunk but says "suc" is false, and the second has
  // no "suc" at all; both are refused. The fourth succeeds by its own account but describes
  // version 7 where 6 was asked for, which gets a code of its own.
  const std::vector<Case> cases = {
      {R"({"suc":false,"version":6,"chunks":[{"id":1,"size":3}]})", {}, kQVChunkInfoUnavailable},
      {R"({"version":6,"chunks":[]})", {}, kQVChunkInfoUnavailable},
      {"garbled", {}, kQVChunkInfoUnavailable},
      {R"({"suc":true,"version":7,"chunks":[{"id":1,"size":3}]})", {}, kQVServerVersionChanged},
      // The legacy check, not the OpenAPI one: an "error" key means nothing,
      // an error header is the code.
      {R"({"error":20008})", {{"e", "-200"}}, kQVLoginRequired},
  };
  for (const auto& c : cases) {
    service_->clearFaults();
    answerPath("/api/file/info", c.body, c.headers);
    EXPECT_EQ(chunksInfo(me, 40, 6, list), c.code) << c.body;
    // The list keeps just its one earlier entry after each refused reply, even those that contain
    // a chunk.
    ASSERT_EQ(list->size(), 1u) << c.body;
  }
  auto req = lastRequest();
  EXPECT_EQ(req.form.at("fileId"), "40");
  EXPECT_EQ(req.form.at("operation"), "3");
  EXPECT_EQ(req.form.at("spaceid"), std::to_string(me));
  // The version asked for is not sent to the service. The client compares it with the "version" in
  // the reply, which is how the mismatch case above is found.
  EXPECT_EQ(req.form.count("version"), 0u);

  // Three chunks are appended after what the list held, with neighbours and
  // running start positions.
  service_->clearFaults();
  answerPath("/api/file/info", R"({"suc":true,"version":6,"error":5,"chunks":[)"
                               R"({"id":11,"md5":"a","checkSum":4294967295,"size":2097143},)"
                               R"({"id":12,"md5":"b","checkSum":1,"size":2097143},)"
                               R"({"id":13,"md5":"c","checkSum":2,"size":5}]})");
  ASSERT_EQ(chunksInfo(me, 40, 6, list), kQVSuccess);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].chunkID, 555);
  // Each start is the sum of the sizes before it: 0, then 2097143, then 2097143 + 2097143 =
  // 4194286. The ends of the chain have -1 in place of a neighbour, and the entry already in the
  // list is not linked to the new ones.
  const std::vector<int64_t> ids = {11, 12, 13}, starts = {0, 2097143, 4194286}, pre = {-1, 11, 12},
                             next = {12, 13, -1};
  for (size_t i = 0; i < 3; ++i) {
    const ChunkStatus& s = (*list)[i + 1];
    EXPECT_EQ(s.chunkID, ids[i]);
    EXPECT_EQ(s.startPosition, starts[i]);
    EXPECT_EQ(s.pioneerChunkID, pre[i]);
    EXPECT_EQ(s.succeedingChunkID, next[i]);
    EXPECT_EQ(s.status, 0);
  }
  EXPECT_EQ((*list)[1].weakCheckSum, 4294967295u);
  EXPECT_EQ((*list)[1].MD5, "a");
  EXPECT_EQ((*list)[3].length, 5);

  // No "chunks": nothing appended, still 0.
  service_->clearFaults();
  answerPath("/api/file/info", R"({"suc":true,"version":6})");
  EXPECT_EQ(chunksInfo(me, 40, 6, list), kQVSuccess);
  EXPECT_EQ(list->size(), 4u);
}

TEST_F(FileCallsChunkTest, ChunkReceiveChecksTheLengthBeforeReplacingTheBuffer) {
  const int64_t me = signIn();
  ChunkStatus chunk;
  chunk.chunkID = 21;
  chunk.length = 10;
  auto buffer = std::make_shared<std::string>("previous");
  struct Case {
    std::string body;
    std::map<std::string, std::string> headers;
    QVResult code;
    std::string after;
  };
  // In the third case the body has the right length, so only the error header can cause the
  // refusal. The accepted case comes last because the buffer is shared between rounds and each
  // refusal expects to find "previous" in it.
  const std::vector<Case> cases = {
      {"123456789", {}, kQVDataMismatch, "previous"},    // one byte short
      {"12345678901", {}, kQVDataMismatch, "previous"},  // one byte long
      {"0123456789", {{"e", "-600"}}, kQVHeaderError600, "previous"},
      {"0123456789", {}, kQVSuccess, "0123456789"},
  };
  for (const auto& c : cases) {
    service_->clearFaults();
    answer("1200", c.body, c.headers);
    EXPECT_EQ(waitCode([&](auto cb) {
                (void)client_->recvChunk(me, 8, chunk, buffer, {}, std::move(cb));
              }),
              c.code)
        << c.body;
    EXPECT_EQ(*buffer, c.after);
  }
  auto req = lastOf("1200");
  EXPECT_EQ(requestObject(req),
            json::parse(R"({"files":[{"id":8,"chunks":[{"id":21}]}],"command":1200})"));
  // The length check counts body bytes, so the request asks for the body without any content
  // coding such as gzip.
  EXPECT_EQ(req.header("accept-encoding"), "identity");
}

// A call given a poster completes through it, on the caller's queue, and
// never through the client's completion queue (not run by this test while
// the calls are out): the chunk list, a small chunk (checked where the
// completion runs) and a large one (checked on the background pool).
TEST_F(FileCallsChunkTest, APosterDeliversTheCompletionInsteadOfTheCompletionQueue) {
  const int64_t me = signIn();
  SerialQueue callerQueue("test.caller");
  // The poster refers to callerQueue instead of owning it, so the queue has to outlive every call
  // that was given this poster.
  const MovariAPIClient::CompletionPoster poster = [&callerQueue](Task step) {
    callerQueue.async(std::move(step));
  };
  // The completion writes these on the caller's queue while the test thread reads them, hence the
  // atomics. Each call gets its own shared instance, which the completion keeps alive for as long
  // as it needs it.
  struct Outcome {
    std::atomic<bool> done{false};
    std::atomic<QVResult> code{1};
    std::atomic<bool> onCallerQueue{false};
  };
  // A completion that notes its code and whether it ran on the caller's queue.
  auto recordInto = [&callerQueue](std::shared_ptr<Outcome> o) {
    return [&callerQueue, o](QVResult c) {
      o->onCallerQueue = callerQueue.isCurrent();
      o->code = c;
      // Set last, so that a reader who sees done also sees the code and the queue flag stored
      // before it.
      o->done = true;
    };
  };
  // Sleeps and polls where the other tests use pumpUntil. Pumping would run the client's
  // completion queue, and a completion wrongly sent there could then arrive and hide the mistake.
  auto awaitOutcome = [](const Outcome& o) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!o.done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return o.done.load();
  };
  for (const size_t size : {size_t{40}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string content(size, 'x');
    // The letters run from 'a' to 'w' and start again at index 23, so bytes that are shifted or
    // out of place show up in the comparison.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    const int64_t fileID = service_->putFileAt(me, "/p" + std::to_string(size) + ".bin", content);
    ASSERT_NE(fileID, 0);

    auto list = std::make_shared<std::vector<ChunkStatus>>();
    auto listed = std::make_shared<Outcome>();
    client_->getFileChunksInfo(me, fileID, 1, list, recordInto(listed), poster);
    ASSERT_TRUE(awaitOutcome(*listed));
    EXPECT_EQ(listed->code.load(), kQVSuccess);
    EXPECT_TRUE(listed->onCallerQueue);
    ASSERT_EQ(list->size(), 1u);

    auto buffer = std::make_shared<std::string>();
    auto received = std::make_shared<Outcome>();
    (void)client_->recvChunk(me, fileID, list->front(), buffer, {}, recordInto(received), poster);
    ASSERT_TRUE(awaitOutcome(*received));
    EXPECT_EQ(received->code.load(), kQVSuccess);
    EXPECT_TRUE(received->onCallerQueue);
    // Read on the test thread only after done was seen, by which time the call has finished with
    // the buffer.
    EXPECT_EQ(*buffer, content);
  }
  callerQueue.shutdown();
}

// Bytes of the right length that are not the chunk's bytes (their MD5 is
// not the one the chunk list names) are a mismatch, never handed on as good.
TEST_F(FileCallsChunkTest, ChunkReceiveChecksTheDigestOfTheBody) {
  const int64_t me = signIn();
  const std::string content = "the content of one small chunk";
  const int64_t fileID = service_->putFileAt(me, "/c.txt", content);
  ASSERT_NE(fileID, 0);
  auto list = std::make_shared<std::vector<ChunkStatus>>();
  ASSERT_EQ(chunksInfo(me, fileID, 1, list), kQVSuccess);
  ASSERT_EQ(list->size(), 1u);
  ChunkStatus chunk = list->front();
  ASSERT_EQ(chunk.MD5, MD5String(content));
  auto receive = [&](const ChunkStatus& c, std::shared_ptr<std::string> buffer) {
    return waitCode(
        [&](auto cb) { (void)client_->recvChunk(me, fileID, c, buffer, {}, std::move(cb)); });
  };

  // The same length, other bytes (a corrupted body): -78, buffer kept.
  std::string corrupted = content;
  // Flips one bit of the space at index 3, which becomes a zero byte. The length stays the same,
  // so the length check passes and only the digest can tell the difference.
  corrupted[3] ^= 0x20;
  // The final argument limits this answer to one request. The next receive therefore gets the
  // service's real bytes without the faults being cleared first.
  answer("1200", corrupted, {}, 0, 1);
  auto buffer = std::make_shared<std::string>("kept");
  EXPECT_EQ(receive(chunk, buffer), kQVDataMismatch);
  EXPECT_EQ(*buffer, "kept");

  // The service's own bytes match, whatever the case of the digest text.
  EXPECT_EQ(receive(chunk, buffer), kQVSuccess);
  EXPECT_EQ(*buffer, content);
  ChunkStatus upper = chunk;
  for (char& ch : upper.MD5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A fresh buffer, because the first one already holds the content and would look right even if
  // this call had written nothing.
  auto again = std::make_shared<std::string>();
  EXPECT_EQ(receive(upper, again), kQVSuccess);
  EXPECT_EQ(*again, content);

  // A chunk record naming another digest: the real bytes do not match it.
  ChunkStatus wrong = chunk;
  wrong.MD5 = MD5String("something else");
  auto untouched = std::make_shared<std::string>("kept");
  EXPECT_EQ(receive(wrong, untouched), kQVDataMismatch);
  EXPECT_EQ(*untouched, "kept");
}

TEST_F(FileCallsChunkTest, ChunkSendCarriesTheBytesAsPartChunk) {
  const int64_t me = signIn();
  answer("300", "");
  ChunkStatus chunk;
  chunk.chunkID = 31;
  chunk.length = 4;
  int64_t reported = 0;
  HttpProgress progress;
  // Keeps the highest count reported. The test asks only that some progress arrived, not how many
  // reports there were or where they ended.
  progress.bytes = [&](int64_t done, int64_t) { reported = std::max(reported, done); };
  // The s suffix makes a string of all four bytes. A plain literal would be read up to its first
  // zero byte, which here is the very first one, and the piece would be empty.
  EXPECT_EQ(waitCode([&](auto cb) {
              (void)client_->sendChunk(me, 8, chunk, "\x00\x01\x02\x03"s, progress, std::move(cb));
            }),
            kQVSuccess);
  auto req = lastOf("300");
  EXPECT_EQ(requestObject(req),
            json::parse(R"({"files":[{"id":8,"chunks":[{"id":31,"size":4}]}],"command":300})"));
  ASSERT_EQ(req.parts.size(), 2u);  // the text field "c" first, then the bytes
  EXPECT_EQ(req.parts[0].name, "c");
  EXPECT_EQ(req.parts[1].name, "chunk");
  EXPECT_EQ(req.parts[1].fileName, "file");
  EXPECT_EQ(req.parts[1].content, "\x00\x01\x02\x03"s);
  EXPECT_GT(reported, 0);

  service_->clearFaults();
  answer("300", "", {}, 502);
  EXPECT_EQ(
      waitCode([&](auto cb) { (void)client_->sendChunk(me, 8, chunk, "abcd", {}, std::move(cb)); }),
      kQVServerUnavailable);
}

TEST_F(FileCallsChunkTest, CancellingAChunkRequestEndsItOnceOrSilently) {
  const int64_t me = signIn();
  movari::local::Fault slow;
  slow.command = "300";
  // Long enough that no answer can arrive before the cancel, so the completions seen below come
  // from cancelling.
  slow.delayMs = 20000;
  slow.body = "";
  service_->addFault(slow);
  slow.command = "1200";
  service_->addFault(slow);
  ChunkStatus chunk;
  chunk.chunkID = 1;
  chunk.length = 3;

  int calls = 0;
  QVResult code = 1;
  auto send = client_->sendChunk(me, 8, chunk, "abc", {}, [&](QVResult c) {
    ++calls;
    code = c;
  });
  // Waits until the service has the request, so that the cancel hits one that is really under way.
  ASSERT_TRUE(pumpUntil([&] { return countOf("300") == 1; }));
  send->cancel();
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
  EXPECT_EQ(code, kQVRequestCancelled);

  int recvCalls = 0;
  auto buffer = std::make_shared<std::string>("kept");
  auto recv = client_->recvChunk(me, 8, chunk, buffer, {}, [&](QVResult c) {
    ++recvCalls;
    code = c;
  });
  ASSERT_TRUE(pumpUntil([&] { return countOf("1200") == 1; }));
  recv->cancel();
  // The variable code still holds the cancelled value from the send, so the check after this wait
  // means something only because the counter shows that the receive's own completion ran.
  ASSERT_TRUE(pumpUntil([&] { return recvCalls > 0; }));
  EXPECT_EQ(code, kQVRequestCancelled);
  EXPECT_EQ(*buffer, "kept");

  // Withdrawn callbacks: the request ends without calling anything. A later
  // request's completion passes through the same queue.
  int silentCalls = 0;
  auto silent = client_->sendChunk(me, 8, chunk, "abc", {}, [&](QVResult) { ++silentCalls; });
  // The count is 2 because the send cancelled earlier is still among the recorded requests.
  ASSERT_TRUE(pumpUntil([&] { return countOf("300") == 2; }));
  silent->clearDelegatesAndCancel();
  service_->clearFaults();
  answer("700", "");
  EXPECT_EQ(waitCode([&](auto cb) { client_->commitFile(me, 8, 1, 3, std::move(cb)); }),
            kQVSuccess);
  // Runs whatever is still queued, so a late or repeated completion would show in the three
  // counters checked next.
  mainQueue_.drain();
  EXPECT_EQ(silentCalls, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(recvCalls, 1);
}

TEST_F(FileCallsChunkTest, EightChunkRequestsAreInFlightAtOnce) {
  const int64_t me = signIn();
  // Every send is held by the service, so all eight must be open together
  // before the first answer can arrive.
  movari::local::Fault held;
  held.command = "300";
  held.delayMs = 3000;
  held.body = "";
  service_->addFault(held);
  int done = 0;
  std::vector<std::shared_ptr<HttpRequest>> handles;
  for (int i = 0; i < 8; ++i) {
    ChunkStatus chunk;
    chunk.chunkID = i;
    chunk.length = 1000;
    handles.push_back(client_->sendChunk(me, 8, chunk, randomBytes(1000, i), {}, [&](QVResult c) {
      EXPECT_EQ(c, kQVSuccess);
      ++done;
    }));
  }
  // Stops early if any send completes before all eight have arrived. With fewer in flight at once
  // the checks below then fail straight away, with no need to wait for the timeout.
  ASSERT_TRUE(pumpUntil([&] { return countOf("300") == 8 || done > 0; }));
  EXPECT_EQ(countOf("300"), 8u);
  EXPECT_EQ(done, 0);
  ASSERT_TRUE(pumpUntil([&] { return done == 8; }));
}

TEST_F(FileCallsChunkTest, CommitSendsExactlyThreeKeys) {
  const int64_t me = signIn();
  answer("700", "");
  EXPECT_EQ(waitCode([&](auto cb) { client_->commitFile(me, 8, 2, 4194286, std::move(cb)); }),
            kQVSuccess);
  // Comparing the whole object makes any additional key a failure. Unlike chunk send and receive,
  // the commit has no "command" key in its object.
  EXPECT_EQ(requestObject(lastOf("700")),
            json::parse(R"({"files":[{"id":8,"updateVersion":2,"size":4194286}]})"));
  service_->clearFaults();
  movari::local::Fault drop;
  drop.command = "700";
  drop.dropConnection = true;
  service_->addFault(drop);
  // A dropped connection brings no reply to judge, so it is reported as a network failure and not
  // as an unavailable server, the code for a 502 reply.
  EXPECT_EQ(waitCode([&](auto cb) { client_->commitFile(me, 8, 2, 1, std::move(cb)); }),
            kQVNetworkFailure);
}

TEST_F(FileCallsChunkTest, PieceUploadAndItsCommit) {
  const int64_t me = signIn();
  answerPath("/api/file/chunkUpload", R"({"error":0,"value":4096})");
  // The file name, total size of 10000 and offset 0 are fixed; only the target and the piece vary.
  // The pair returned is the code and the number the service reported under "value".
  auto upload = [&](int64_t fileID, int64_t dirID, const std::string& dirPath,
                    const std::string& piece) {
    bool done = false;
    std::pair<QVResult, int64_t> out{1, -1};
    auto request = client_->chunkUpload(piece, me, fileID, dirID, dirPath, "a.jpg", 10000, 0, "", 0,
                                        {}, [&](QVResult c, int64_t v) {
                                          EXPECT_FALSE(done);
                                          done = true;
                                          out = {c, v};
                                        });
    EXPECT_TRUE(request);
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return out;
  };
  EXPECT_EQ(upload(0, 0, "/photos/", "abc"), std::make_pair(kQVSuccess, int64_t{4096}));
  auto req = lastRequest();
  EXPECT_EQ(req.form.at("spaceID"), std::to_string(me));
  EXPECT_EQ(req.form.at("dirPath"), "/photos/");
  EXPECT_EQ(req.form.at("fileName"), "a.jpg");
  EXPECT_EQ(req.form.at("fileSize"), "10000");
  EXPECT_EQ(req.form.at("offset"), "0");
  EXPECT_EQ(req.form.at("chunkSize"), "3");
  // Ids of zero are left out of the form, yet an offset of zero is sent as "0". The service is
  // thus told where the piece goes even when it is the first one.
  for (const char* absent : {"fileId", "dirId", "ukey", "originalTime"}) {
    EXPECT_EQ(req.form.count(absent), 0u) << absent;
  }
  EXPECT_EQ(req.parts.back().name, "chunk");
  EXPECT_EQ(req.parts.back().content, "abc");
  // Now the file is named by id, with an empty path and an empty piece. The path field disappears,
  // while the chunk size is still sent, as "0".
  EXPECT_EQ(upload(7, 3, "", ""), std::make_pair(kQVSuccess, int64_t{4096}));
  req = lastRequest();
  EXPECT_EQ(req.form.at("fileId"), "7");
  EXPECT_EQ(req.form.at("chunkSize"), "0");
  EXPECT_EQ(req.form.count("dirPath"), 0u);

  service_->clearFaults();
  movari::local::Fault drop;
  drop.path = "/api/file/chunkUpload";
  drop.dropConnection = true;
  service_->addFault(drop);
  // Without a reply the number handed to the callback is 0, not the 4096 of the earlier answer.
  EXPECT_EQ(upload(7, 3, "", "x"), std::make_pair(kQVNetworkFailure, int64_t{0}));

  answerPath("/api/file/chunkCommit", R"({"error":0})");
  // This call returns its code directly and takes no callback, so there is nothing to pump. Its
  // form spells the key "fileID", where the piece upload uses "fileId".
  EXPECT_EQ(client_->chunkCommit(me, 7), kQVSuccess);
  req = lastRequest();
  EXPECT_EQ(req.form.at("fileID"), "7");
  EXPECT_EQ(req.form.at("spaceID"), std::to_string(me));
}

// The piece of a resumable upload travels as a part that names no file: no
// "filename" parameter at all (an empty one is a different header). The wire
// is read as it arrived.
TEST_F(FileCallsChunkTest, PieceUploadPartCarriesNoFileName) {
  RawHttpPeer peer(R"({"error":0,"value":1})");
  // A separate client pointed at the raw peer. It shares the fixture's main queue, so pumpUntil
  // delivers its completions as well. There is no sign-in here, so the token is set by hand.
  MovariAPIClient c(ServiceConfig::forService(peer.baseURL(), peer.baseURL()), &mainQueue_);
  c.setAccessToken(std::string("token"));
  bool done = false;
  QVResult code = 1;
  auto request = c.chunkUpload("abc", 5, 0, 0, "/photos/", "a.jpg", 3, 0, "", 0, {},
                               [&](QVResult got, int64_t) {
                                 done = true;
                                 code = got;
                               });
  ASSERT_TRUE(request);
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(code, kQVSuccess);
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  // The part is matched as one run of bytes: the disposition ends right after the name, the
  // content type follows, then the blank line and the data. A parameter added anywhere in between
  // breaks the match.
  const std::string part =
      "Content-Disposition: form-data; name=\"chunk\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nabc\r\n";
  EXPECT_NE(body.find(part), std::string::npos) << body;
  // The search is case-sensitive, so the form's own "fileName" field, with its capital N, does not
  // trip it.
  EXPECT_EQ(body.find("filename"), std::string::npos) << body;
}

}  // namespace
}  // namespace vx::testing
