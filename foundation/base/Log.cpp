#include "foundation/base/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "foundation/base/LogLine.h"

namespace vx {

namespace {

std::atomic<std::shared_ptr<LogSink>>& sinkSlot() {
  static std::atomic<std::shared_ptr<LogSink>> slot;
  return slot;
}

// Writes the whole buffer, resuming after short writes and signals.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void logMessage(LogLevel level, std::string_view function, std::string_view message) {
  if (auto sink = sinkSlot().load()) {
    sink->log(level, function, message);
    return;
  }
  // No logger yet: one write per line, under a lock, keeps lines whole.
  std::string line = formatLogLine(std::chrono::system_clock::now(), level, function, message);
  static std::mutex stderrMutex;
  std::lock_guard lock(stderrMutex);
  writeAll(STDERR_FILENO, line);
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  return sinkSlot().exchange(std::move(sink));
}

std::shared_ptr<LogSink> currentLogSink() { return sinkSlot().load(); }

}  // namespace vx
