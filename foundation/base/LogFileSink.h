// A log sink that appends lines to one file.
//
// The file is opened once, for appending, without following a symlink in
// its place; a new file is created with mode 0600 and an existing one is
// narrowed to 0600 (log lines carry the user's file names). When the file
// cannot be opened the sink writes the same lines to standard output.
//
// Threading: log() may be called from any thread; each line is formatted
// outside the lock and written with one write() under the lock, so lines
// never interleave. Time stamps come from the given clock, which must
// outlive the sink.
#pragma once

#include <mutex>
#include <string>

#include "foundation/base/Log.h"
#include "foundation/dispatch/Clock.h"

namespace vx {

class LogFileSink final : public LogSink {
 public:
  LogFileSink(const std::string& path, Clock& clock);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  // True when lines go to the file (false: standard output).
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  void log(LogLevel level, std::string_view function, std::string_view message) override;

 private:
  const std::string path_;
  Clock& clock_;
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace vx
