// The text of one log line, shared by every log sink:
//
//   "<yyyy-MM-dd HH:mm:ss.SSS> <process>[<pid>/<thread>] [lvl=<n>] <function> <message>\n"
//
// with local time, the process name, the process id, the calling thread's
// id printed as a pointer, the level number (1 debug .. 4 assertion) and the
// function name in display form (logFunctionName). Pure functions,
// callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/base/Log.h"

namespace vx {

// Normalises a function name for a log line: whitespace trimmed, an empty
// name shown as "(unknown)", and "()" appended unless the name already looks
// like a call or method ("-[...", "+[...", or a trailing ")").
std::string logFunctionName(std::string_view function);

// The local time as "yyyy-MM-dd HH:mm:ss.SSS".
std::string logTimeStamp(std::chrono::system_clock::time_point when);

// The name of this process (the short program name).
const std::string& logProcessName();

// One complete line, ending in a line feed, for the calling thread.
std::string formatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          std::string_view function, std::string_view message);

}  // namespace vx
