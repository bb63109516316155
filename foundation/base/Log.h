// The levelled log every part of the client writes through.
//
// VXLogDebug/VXLogInfo/VXLogError/VXLogAssert take a format with
// printf-style placeholders (see StringFormat.h) and its values, and record
// the calling function's name. Callable from any thread; lines never
// interleave (each line is one write under the sink's lock).
//
// Secrets: never pass a token, password, client secret or other credential
// as a value, not even shortened. Log that it was present, its length, or
// the account it belongs to instead. The log file is uploaded for support
// and nothing here scrubs values: keeping secrets out is the caller's job.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/base/StringFormat.h"

namespace vx {

enum class LogLevel { Debug = 1, Info = 2, Error = 3, Assert = 4 };

// Where log lines go. Implementations format the line themselves (see
// LogLine.h) and must be callable from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void log(LogLevel level, std::string_view function, std::string_view message) = 0;
};

// Writes one line through the process-wide log sink (QVLogger installs the
// daily file; before that, lines go to standard error).
void logMessage(LogLevel level, std::string_view function, std::string_view message);

// Makes `sink` the process-wide sink and returns the one it replaces (null
// means standard error). A call already inside the old sink finishes there.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// The current process-wide sink, null while lines go to standard error.
std::shared_ptr<LogSink> currentLogSink();

}  // namespace vx

#define VX_LOG_AT(level, ...) ::vx::logMessage(level, __func__, ::vx::stringWithFormat(__VA_ARGS__))
#define VXLogDebug(...) VX_LOG_AT(::vx::LogLevel::Debug, __VA_ARGS__)
#define VXLogInfo(...) VX_LOG_AT(::vx::LogLevel::Info, __VA_ARGS__)
#define VXLogError(...) VX_LOG_AT(::vx::LogLevel::Error, __VA_ARGS__)
#define VXLogAssert(...) VX_LOG_AT(::vx::LogLevel::Assert, __VA_ARGS__)
