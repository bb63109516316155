// Fixture of the folder, file and chunk call tests: the service fixture plus
// canned replies, waiting for asynchronous calls, and the client-side chunk
// list of a content (cut, MD5 and weak checksum), built here independently
// of the transfer engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/FileDigest.h"
#include "sdk/WeakCheckSum.h"
#include "sdk/tests/ServiceFixture.h"

namespace vx::testing {

inline constexpr int64_t kChunkLength = 2097143;

// Deterministic bytes that do not repeat within a file.
inline std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<char>(rng());
  return out;
}

// The chunk list a new or changed file announces: every chunk temporary,
// numbered from 0 in file order, neighbours -1 at the ends.
inline std::vector<QVChunkDeltaInfo> planChunks(const std::string& content) {
  std::vector<QVChunkDeltaInfo> list;
  const int64_t n = (static_cast<int64_t>(content.size()) + kChunkLength - 1) / kChunkLength;
  for (int64_t i = 0; i < n; ++i) {
    const std::string_view bytes =
        std::string_view(content).substr(static_cast<size_t>(i * kChunkLength), kChunkLength);
    QVChunkDeltaInfo c;
    c.chunkID = i;
    c.isTmp = true;
    c.length = static_cast<int64_t>(bytes.size());
    c.MD5 = MD5String(bytes);
    c.weakCheckSum = weakCheckSum(bytes);
    c.pioneerChunkID = i == 0 ? -1 : i - 1;
    c.succeedingChunkID = i + 1 == n ? -1 : i + 1;
    c.isPTmp = true;
    c.isSTmp = true;
    c.needUpload = true;
    c.operation = 1;
    list.push_back(c);
  }
  return list;
}

class FileCallsFixture : public ServiceFixture {
 protected:
  // The service answers the legacy command by itself with this reply.
  void answer(const std::string& command, const std::string& body,
              std::map<std::string, std::string> headers = {}, int status = 0, int times = -1) {
    movari::local::Fault f;
    f.command = command;
    f.body = body;
    f.headers = std::move(headers);
    f.status = status;
    f.times = times;
    service_->addFault(f);
  }
  // The same for a URL path (OpenAPI calls).
  void answerPath(const std::string& path, const std::string& body,
                  std::map<std::string, std::string> headers = {}, int status = 0) {
    movari::local::Fault f;
    f.path = path;
    f.body = body;
    f.headers = std::move(headers);
    f.status = status;
    service_->addFault(f);
  }

  // Starts a call whose callback takes one code and waits for it.
  QVResult waitCode(const std::function<void(OnceCallback<void(QVResult)>)>& start) {
    bool done = false;
    QVResult code = 1;
    start([&](QVResult c) {
      EXPECT_FALSE(done) << "callback called twice";
      EXPECT_TRUE(mainQueue_.isCurrent());
      done = true;
      code = c;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return code;
  }

  // The "c" object of a recorded request (text field or file part).
  static nlohmann::json requestObject(const movari::local::RecordedRequest& r) {
    auto it = r.form.find("c");
    if (it != r.form.end()) return nlohmann::json::parse(it->second, nullptr, false);
    for (const auto& p : r.parts) {
      if (p.name == "c") return nlohmann::json::parse(p.content, nullptr, false);
    }
    return nlohmann::json();
  }

  // The last recorded request of a legacy command.
  movari::local::RecordedRequest lastOf(const std::string& command) const {
    auto all = service_->requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->command() == command) return *it;
    }
    ADD_FAILURE() << "no request of command " << command;
    return {};
  }
  size_t countOf(const std::string& command) const {
    auto all = service_->requests();
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const auto& r) { return r.command() == command; }));
  }
};

}  // namespace vx::testing
