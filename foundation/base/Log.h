// The levelled log every part of the client writes through.
//
// VXLogDebug/VXLogInfo/VXLogError/VXLogAssert take a format with
// printf-style placeholders (see StringFormat.h) and its values, and record
// the calling function's name. Callable from any thread; lines never
// interleave. Never pass a token, password or other secret as a value: log
// that it was present instead.
#pragma once

#include <string_view>

#include "foundation/base/StringFormat.h"

namespace vx {

enum class LogLevel { Debug = 1, Info = 2, Error = 3, Assert = 4 };

// Writes one line through the process-wide log sink (QVLogger installs the
// daily file; before that, lines go to standard error).
void logMessage(LogLevel level, std::string_view function, std::string_view message);

}  // namespace vx

#define VX_LOG_AT(level, ...) ::vx::logMessage(level, __func__, ::vx::stringWithFormat(__VA_ARGS__))
#define VXLogDebug(...) VX_LOG_AT(::vx::LogLevel::Debug, __VA_ARGS__)
#define VXLogInfo(...) VX_LOG_AT(::vx::LogLevel::Info, __VA_ARGS__)
#define VXLogError(...) VX_LOG_AT(::vx::LogLevel::Error, __VA_ARGS__)
#define VXLogAssert(...) VX_LOG_AT(::vx::LogLevel::Assert, __VA_ARGS__)
