// A log sink for tests that keeps every line ("function: message"), so a
// test can check what was logged and that no secret was. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/Log.h"

namespace vx::test {

class CapturingSink : public LogSink {
 public:
  void log(LogLevel, std::string_view function, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(function) + ": " + std::string(message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines contain `text`.
  int count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // True when any line contains `text`.
  bool contains(const std::string& text) const { return count(text) > 0; }
  // Every line, each ended by a newline.
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vx::test
