/*
 * Builds the text of a log line from a time, a level, a function name and a message. formatLogLine
 * joins the pieces made by the other functions and adds the ids of the process and thread it runs
 * on, so it must be called on the thread that logs. The process name is worked out once and then
 * shared.
 */
#include "foundation/base/LogLine.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vx {

std::string logFunctionName(std::string_view function) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = function.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return "(unknown)";
  size_t end = function.find_last_not_of(kSpace);
  std::string_view name = function.substr(begin, end - begin + 1);
  // Names already in call or method form stay as they are; "main" becomes "main()".
  if (name.starts_with("-[") || name.starts_with("+[") || name.ends_with(")")) {
    return std::string(name);
  }
  std::string out(name);
  out += "()";
  return out;
}

std::string logTimeStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Split into whole seconds and milliseconds, rounding toward the past so
  // times before 1970 keep a positive millisecond field.
  auto ms = floor<milliseconds>(when.time_since_epoch()).count();
  // Plain division would round toward zero. For ms = -1 this gives -((1 + 999) / 1000) = -1
  // second, and millis becomes -1 + 1000 = 999.
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

const std::string& logProcessName() {
  // A function-local static is initialised once even when several threads log their first line
  // together.
  static const std::string name = [] {
    std::string n = program_invocation_short_name ? program_invocation_short_name : "";
    return n.empty() ? std::string("VexaDrive") : n;
  }();
  return name;
}

std::string formatLogLine(std::chrono::system_clock::time_point when, LogLevel level,
                          std::string_view function, std::string_view message) {
  char ids[96];
  std::snprintf(ids, sizeof ids, "[%d/%p] [lvl=%d] ", static_cast<int>(getpid()),
                reinterpret_cast<void*>(pthread_self()), static_cast<int>(level));
  std::string line;
  std::string fn = logFunctionName(function);
  line.reserve(64 + logProcessName().size() + fn.size() + message.size());
  line += logTimeStamp(when);
  line += ' ';
  line += logProcessName();
  line += ids;
  line += fn;
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

}  // namespace vx
