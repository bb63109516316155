// Shared by the engine benchmarks: counts of kernel events (system calls by
// name, context switches) of another running process, taken by `perf stat`
// attached to it. The counting happens in the kernel, so the measured
// process runs as fast as without it. Optional: where perf is missing or
// not allowed to attach, available() is false and counts() empty.
//
// Ownership: owns the perf child (see ChildProcess.h). Threading: one
// thread uses an object.
#pragma once

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"

namespace vx::bench {

class PerfCounts {
 public:
  // Attaches to `pid` and counts `events` (perf event names such as
  // "syscalls:sys_enter_fsync" or "context-switches") into `outputFile`
  // until stop(). False when perf could not be started.
  bool start(pid_t pid, const std::vector<std::string>& events, const std::string& outputFile) {
    output_ = outputFile;
    std::string perf;
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin/"}) {
      if (::access((std::string(dir) + "perf").c_str(), X_OK) == 0) {
        perf = std::string(dir) + "perf";
        break;
      }
    }
    if (perf.empty()) return false;
    std::string list;
    for (const auto& e : events) list += (list.empty() ? "" : ",") + e;
    return child_.start(
        {perf, "stat", "-x", ",", "-o", output_, "-e", list, "-p", std::to_string(pid)}, {});
  }

  // Ends the counting (perf writes its figures when interrupted) and reads
  // them: event name -> count. Empty when perf failed or counted nothing.
  std::map<std::string, double> stop() {
    std::map<std::string, double> counts;
    if (child_.pid() <= 0) return counts;
    child_.stop(std::chrono::seconds(10), SIGINT);
    std::ifstream in(output_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // value,unit,event,run time,percentage,...
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string f; std::getline(split, f, ',');) fields.push_back(f);
      if (fields.size() < 3 || fields[0].empty() || fields[0][0] == '<') continue;
      try {
        counts[fields[2]] = std::stod(fields[0]);
      } catch (...) {
      }
    }
    return counts;
  }

 private:
  ChildProcess child_;
  std::string output_;
};

}  // namespace vx::bench
