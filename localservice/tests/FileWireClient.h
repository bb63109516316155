// A tiny wire client for the file-store tests: builds the chunk lists and the
// multipart requests of the transfer commands with plain cpp-httplib and its
// own digests, so the tests check the service against the protocol and not
// against the service's own helpers.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "localservice/LocalService.h"
#include "localservice/tests/TestClient.h"

namespace movari::local::testing {

// Builds the file-transfer requests and sends them to a running service. One piece size is shared
// by everything here: cut() splits the content, chunkList() describes those pieces, and upload()
// sends the same pieces again by position. A transfer starts with preAdd(), whose reply supplies
// the file identifier, the chunk identifiers and the update version. sendChunk() then needs the
// identifiers, and commit() or discard() needs the version. The legacy commands travel either as
// form posts through legacy() or as multipart posts through multipart().
inline constexpr size_t kWireChunk = 2097143;

// Empty input still gives a full digest, the MD5 of zero bytes, and not an empty string. MD5 has
// 16 bytes, so the result has 32 lowercase digits.
inline std::string md5Hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    // The buffer holds two digits and the terminating zero. The width of 2 keeps a leading zero,
    // so 0x0a becomes "0a"; without it the digest would come out too short.
    snprintf(b, sizeof b, "%02x", out[i]);
    hex += b;
  }
  return hex;
}

// The chunk checksum as the client computes it: bytes as signed values,
// a = sum, b = sum of (n - i) * byte, both modulo 65536.
inline uint32_t weakSum(const std::string& bytes) {
  // Worked example: the bytes 01 ff count as 1 and -1 with n = 2. After the first, a = 1 and b = 2
  // * 1 = 2; after the second, a = 0 and b = 2 + 1 * -1 = 1. The result is 1 * 65536 + 0 = 65536.
  int64_t a = 0, b = 0;
  const int64_t n = static_cast<int64_t>(bytes.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t v = static_cast<signed char>(bytes[static_cast<size_t>(i)]);
    // In C++ the remainder takes the sign of the dividend, so -1 % 65536 is -1. Adding 65536 and
    // reducing again brings the sum back to 0..65535, here 65535.
    a = ((a + v) % 65536 + 65536) % 65536;
    b = ((b + (n - i) * v) % 65536 + 65536) % 65536;
  }
  // Both halves are below 65536, so the largest value is 2^32 - 1 and the cast loses nothing.
  return static_cast<uint32_t>(b * 65536 + a);
}

// The last piece may be shorter: 2097144 bytes give pieces of 2097143 and 1. Empty content gives
// no pieces, and an exact multiple leaves no empty piece at the end.
inline std::vector<std::string> cut(const std::string& content) {
  std::vector<std::string> out;
  for (size_t at = 0; at < content.size(); at += kWireChunk)
    out.push_back(content.substr(at, kWireChunk));
  return out;
}

// The new-content chunk list: temporary identifiers 0..n-1, linked.
inline nlohmann::json chunkList(const std::string& content) {
  nlohmann::json list = nlohmann::json::array();
  const auto pieces = cut(content);
  for (size_t k = 0; k < pieces.size(); ++k) {
    // Positions double as temporary identifiers, and -1 marks an end of the chain. Three pieces
    // get pre -1, 0, 1 and next 1, 2, -1; a single piece has -1 on both sides.
    list.push_back({{"checkSum", weakSum(pieces[k])},
                    {"md5", md5Hex(pieces[k])},
                    {"size", pieces[k].size()},
                    {"needUpload", true},
                    {"operation", 1},
                    {"index", k},
                    {"pre", k == 0 ? -1 : static_cast<int64_t>(k) - 1},
                    {"generPre", true},
                    {"next", k + 1 == pieces.size() ? -1 : static_cast<int64_t>(k) + 1},
                    {"generNext", true}});
  }
  return list;
}

// Keeps a reference to the service, which must outlive this object. The token is fixed at
// construction, so a test for another account needs another client.
class FileWireClient {
 public:
  FileWireClient(const LocalService& service, std::string token)
      : service_(service), client_(service), token_(std::move(token)) {}

  const TestClient& plain() const { return client_; }
  const std::string& token() const { return token_; }

  httplib::Headers envelope(int command, int64_t tuid) const {
    httplib::Headers h{{"t", std::to_string(command)}, {"ct", "4"}, {"accessToken", token_}};
    if (tuid != 0) h.emplace("tuid", std::to_string(tuid));
    return h;
  }

  WireReply legacy(int command, int64_t tuid, const nlohmann::json& c, httplib::Params extra = {},
                   httplib::Headers headers = {}) const {
    return client_.legacy(command, tuid, token_, c, std::move(extra), std::move(headers));
  }

  WireReply multipart(int command, int64_t tuid, const httplib::MultipartFormDataItems& items,
                      httplib::Headers extra = {}) const {
    httplib::Headers h = envelope(command, tuid);
    // Headers is a multimap: an extra header whose name is already in the envelope is added beside
    // it and does not replace it.
    for (auto& e : extra) h.insert(e);
    auto c = client_.client();
    c->set_read_timeout(60);
    return toWire(c->Post("/clouddrive", h, items));
  }

  // Command 100: the request object travels as the file part "c".
  WireReply preAdd(int64_t space, int64_t dirID, const std::string& name, const std::string& ext,
                   const std::string& content, nlohmann::json chunks = nullptr) const {
    nlohmann::json file = {{"dirId", dirID},   {"md5", md5Hex(content)}, {"fileName", name},
                           {"extension", ext}, {"size", content.size()}, {"fileAttribute", 420}};
    // Null means "describe the content itself", while a caller can pass its own list to announce
    // something else. An empty list, which empty content also produces, leaves the field out of
    // the request.
    if (chunks.is_null()) chunks = chunkList(content);
    if (!chunks.empty()) file["chunks"] = chunks;
    const nlohmann::json c = {{"files", {file}}};
    return multipart(100, space, {{"c", c.dump(), "file", "application/octet-stream"}});
  }

  WireReply sendChunk(int64_t space, int64_t fileID, int64_t chunkID,
                      const std::string& bytes) const {
    // The JSON library turns a braced list of name and value pairs into an object and other lists
    // into arrays, so the additional braces matter. File 5, chunk 7 and 3 bytes give
    // {"files":[{"id":5,"chunks":[{"id":7,"size":3}]}],"command":300}.
    const nlohmann::json c = {
        {"files", {{{"id", fileID}, {"chunks", {{{"id", chunkID}, {"size", bytes.size()}}}}}}},
        {"command", 300}};
    // Here "c" has no file name or content type, so it goes out as a plain form field, unlike in
    // preAdd() and discard(). Only the chunk bytes are a file part.
    return multipart(
        300, space,
        {{"c", c.dump(), "", ""}, {"chunk", bytes, "file", "application/octet-stream"}});
  }

  WireReply receiveChunk(int64_t space, int64_t fileID, int64_t chunkID) const {
    return legacy(
        1200, space,
        {{"files", {{{"id", fileID}, {"chunks", {{{"id", chunkID}}}}}}}, {"command", 1200}});
  }

  WireReply commit(int64_t space, int64_t fileID, int64_t version, int64_t size) const {
    return legacy(700, space,
                  {{"files", {{{"id", fileID}, {"updateVersion", version}, {"size", size}}}}});
  }

  WireReply discard(int64_t space, int64_t fileID, int64_t version) const {
    const nlohmann::json c = {{"files", {{{"id", fileID}, {"updateVersion", version}}}}};
    return multipart(710, space, {{"c", c.dump(), "file", "application/octet-stream"}});
  }

  WireReply chunkInfo(int64_t space, int64_t fileID) const {
    return client_.openAPI("/api/file/info",
                           {{"fileId", std::to_string(fileID)},
                            {"operation", "3"},
                            {"spaceid", std::to_string(space)}},
                           token_);
  }

  WireReply listing(int64_t space) const { return legacy(1, space, {{"id", space}}); }

  // Announces, sends what the service asks for and commits; the new
  // file's identifier, 0 on any failure.
  int64_t upload(int64_t space, int64_t dirID, const std::string& name, const std::string& ext,
                 const std::string& content) const {
    const auto pre = preAdd(space, dirID, name, ext, content);
    // A refused legacy command can still have status 200 and then carries an "e" header, so both
    // must be checked before the body is read.
    if (pre.status != 200 || pre.hasHeader("e")) return 0;
    const auto file = pre.json()["files"][0];
    const int64_t id = file["id"];
    const auto pieces = cut(content);
    for (size_t k = 0; k < pieces.size(); ++k) {
      // Reply entry k is matched with local piece k, which relies on the reply keeping the
      // announced order. Chunks the service does not ask for are skipped, and empty content goes
      // straight to the commit.
      if (!file["chunks"][k]["needUpload"].get<bool>()) continue;
      const auto sent = sendChunk(space, id, file["chunks"][k]["id"], pieces[k]);
      if (sent.status != 200 || sent.hasHeader("e")) return 0;
    }
    const auto done =
        commit(space, id, file["updateVersion"], static_cast<int64_t>(content.size()));
    return done.status == 200 && !done.hasHeader("e") ? id : 0;
  }

 private:
  const LocalService& service_;
  TestClient client_;
  std::string token_;
};

// Bytes that differ from chunk to chunk and do not repeat within one.
inline std::string patterned(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The product wraps modulo 2^32. The + 1 gives seed 0 a state of 1; a state of 0 would stay 0
  // through the shifts below and fill the output with zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of the state is kept. For seed 0 the first state is 0x42021, so the first
    // byte is 0x21.
    out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

}  // namespace movari::local::testing
