// The whole engine end to end (see EngineWorld2E.h) against a service that
// fails some requests: the service's faults as these tests set them, and
// what they count (requests by command and content, the log's growth).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base/FileDigest.h"
#include "sdk/tests/FileCallsFixture.h"
#include "sync/engine/tests/EngineWorld2E.h"

namespace vx::testing {

class FailingItemsWorld : public EngineE2E {
 protected:
  void configureService(movari::local::ServiceOptions& options) override {
    // Room for every request of the test.
    options.requestLogCapacity = 50000;
  }
  // Requests of `command` whose `c` holds `text`, among `requests`.
  static size_t countOf(const std::vector<movari::local::RecordedRequest>& requests,
                        const std::string& command, const std::string& text = "") {
    size_t n = 0;
    for (const auto& r : requests) {
      if (r.command() != command) continue;
      auto c = r.form.find("c");
      n += text.empty() || (c != r.form.end() && c->second.find(text) != std::string::npos);
    }
    return n;
  }
  size_t requestsFor(const std::string& command, const std::string& text) {
    return countOf(service_->requests(), command, text);
  }
  void failForGood(const std::string& command, const std::string& bodyContains) {
    movari::local::Fault f;
    f.command = command;
    f.bodyContains = bodyContains;
    f.status = 500;
    f.times = -1;
    service_->addFault(f);
  }
  bool onBothSides(const std::string& path, const std::string& content) {
    auto tree = serviceTree();
    auto it = tree.find(path);
    return it != tree.end() && it->second == MD5String(content) &&
           readFile(root_ + path.substr(1)) == content;
  }
  // The long stories run at full length only when asked for.
  static bool fullStories() {
    const char* v = std::getenv("VX_FAULT_STORIES_FULL");
    return v != nullptr && std::string(v) == "1";
  }
};

}  // namespace vx::testing
