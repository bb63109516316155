// Shared by the engine benchmarks: where the engine's wall time went,
// read back from its log file afterwards. The engine logs a line when a
// task starts ("onStart()"), when its transfer starts ("start()") and ends
// ("chunkFinished()"), and when its result comes back ("taskCallback()");
// the time between two such lines in a row is charged to a phase:
//   startup   the program's start until its first line (signing in)
//   analyse   the first line until the first task starts (scan, compare)
//   prepare   a file task's start until its transfer starts
//   transfer  the transfer
//   commit    the transfer's end until the task's result
//   hop       a result until the next task starts
//   folder    a task without a transfer (folders) from start to result
//   tail      the last result until the benchmark saw the finished check
// While tasks run one at a time this is exact; with several in flight the
// phases overlap and the partition only says which step ended each slice.
// Lines are dated in local time to the millisecond.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vx::bench {

struct LogPhases {
  std::map<std::string, double> millis;  // phase -> milliseconds
  size_t lines = 0;                      // lines the engine logged
  size_t fileTasks = 0;
};

namespace logphases {

// "2026-12-15 05:36:41.410 ..." -> milliseconds since 1970; nullopt when
// the line does not start with a date.
inline std::optional<double> lineTime(const std::string& line) {
  struct tm tm {};
  int ms = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<double>(t) * 1000 + ms;
}

// The logging function's name ("onStart()"), the fifth field.
inline std::string function(const std::string& line) {
  size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
  }
  const size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace logphases

// Reads every log file under `home`/.movari/Logs/. `startMs` and `endMs`
// are when the benchmark started the program and saw the run end
// (milliseconds since 1970, system clock).
inline LogPhases readLogPhases(const std::string& home, double startMs, double endMs) {
  LogPhases out;
  struct Event {
    double at;
    std::string kind;
  };
  std::vector<Event> events;
  std::optional<double> first;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/.movari/Logs", ec)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const auto at = logphases::lineTime(line);
      if (!at) continue;
      ++out.lines;
      if (!first) first = *at;
      const std::string f = logphases::function(line);
      if (f == "onStart()" || f == "start()" || f == "chunkFinished()" || f == "taskCallback()") {
        events.push_back({*at, f});
      }
    }
  }
  if (!first || events.empty()) return out;
  out.millis["startup"] = std::max(0.0, *first - startMs);
  out.millis["analyse"] = events.front().at - *first;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const std::string& a = events[i].kind;
    const std::string& b = events[i + 1].kind;
    std::string phase = "other";
    if (a == "onStart()" && b == "start()") {
      phase = "prepare";
      ++out.fileTasks;
    } else if (a == "start()" && b == "chunkFinished()") {
      phase = "transfer";
    } else if (a == "chunkFinished()" && b == "taskCallback()") {
      phase = "commit";
    } else if (a == "taskCallback()" && b == "onStart()") {
      phase = "hop";
    } else if (a == "onStart()" && b == "taskCallback()") {
      phase = "folder";
    }
    out.millis[phase] += events[i + 1].at - events[i].at;
  }
  out.millis["tail"] = std::max(0.0, endMs - events.back().at);
  return out;
}

}  // namespace vx::bench
