// Sends the crash reports written since the last upload (CrashHandler) to
// the service with the feedback call: type "0", "VexaDrive for Linux Crash
// Report", file name "QVCrashReport".
//
// The stored date (key "CrashReporterLastCrashReportDateKey") is the
// modification time of the newest report sent, or the time of the first
// scan ever, which sends nothing. A scan takes the reports newer than that
// date oldest first, sends them in that order, stops at the first failure
// (it is offered again next time) and stores the date of the last one sent,
// which is then the newest sent.
//
// checkForNewCrashes runs the scan on `queue` when one is given (the
// application's background pool, which the end of the process drains before
// anything the scan uses is freed), otherwise on a detached thread, in which
// case everything it reaches (the client, the date store) must live for the
// process. checkForNewCrashesWithSync runs it on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class MovariAPIClient;

inline constexpr const char* kCrashReporterLastCrashReportDateKey =
    "CrashReporterLastCrashReportDateKey";

class QVCrashReporter {
 public:
  // Milliseconds since 1970, or nullopt when never stored.
  using LoadDateFn = std::function<std::optional<int64_t>()>;
  using StoreDateFn = std::function<void(int64_t)>;

  struct Deps {
    std::string crashFolder;
    std::string bundleName;
    MovariAPIClient& client;
    Clock& clock;
    LoadDateFn loadDate;
    StoreDateFn storeDate;
    DispatchQueue* queue = nullptr;  // where checkForNewCrashes runs the scan
  };

  explicit QVCrashReporter(Deps deps);

  // The date store of the application: the settings file of QSettings
  // (organisation and application "VexaDrive").
  static LoadDateFn settingsLoader();
  static StoreDateFn settingsStorer();

  void checkForNewCrashes();
  void checkForNewCrashesWithSync();
  // The reports: entries below the folder whose relative path starts with
  // the bundle name.
  std::vector<std::string> crashLogPaths() const;
  QVResult submitCrashLog(const std::string& path);

 private:
  Deps deps_;
};

}  // namespace vx
