/*
 * Finds crash reports newer than a stored time and submits them one after another through the API
 * client. A scan loads the date, lists the folder, filters and sorts the candidates, then moves
 * the date forward after each successful submission. The date is the only state carried from one
 * scan to the next, so progress survives a scan that stops early.
 */
#include "app/StatusItem/QVCrashReporter.h"

#include <sys/stat.h>

#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/MovariAPIClient.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// lstat takes a link's own time, not its target's. Nanoseconds are cut, not rounded: 12 s and
// 345678901 ns give 12345.
std::optional<int64_t> modificationMillis(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

QVCrashReporter::QVCrashReporter(Deps deps) : deps_(std::move(deps)) {}

QVCrashReporter::LoadDateFn QVCrashReporter::settingsLoader() {
  return []() -> std::optional<int64_t> {
    QSettings settings("VexaDrive", "VexaDrive");
    const QVariant v = settings.value(kCrashReporterLastCrashReportDateKey);
    // A missing or non-numeric value both yield nullopt, which the scan treats as never stored.
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    const qlonglong ms = v.toLongLong(&ok);
    return ok ? std::optional<int64_t>(ms) : std::nullopt;
  };
}

QVCrashReporter::StoreDateFn QVCrashReporter::settingsStorer() {
  return [](int64_t ms) {
    QSettings settings("VexaDrive", "VexaDrive");
    settings.setValue(kCrashReporterLastCrashReportDateKey, static_cast<qlonglong>(ms));
    // Writes the date out at once, so a process ending soon after does not send the same report
    // again.
    settings.sync();
  };
}

void QVCrashReporter::checkForNewCrashes() {
  if (deps_.queue) {
    // The task holds a bare `this`, so the reporter must outlive the scan.
    deps_.queue->async([this] { checkForNewCrashesWithSync(); });
    return;
  }
  std::thread([this] { checkForNewCrashesWithSync(); }).detach();
}

std::vector<std::string> QVCrashReporter::crashLogPaths() const {
  std::vector<std::string> paths;
  std::error_code ec;
  const fs::path folder(deps_.crashFolder);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  // An error, such as a missing folder, ends the walk and keeps the paths found so far.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    // The prefix is tested on the whole relative path: with bundle name "app", "app/x.log" matches
    // but "old/app.log" does not.
    if (relative.rfind(deps_.bundleName, 0) == 0) paths.push_back(it->path().string());
  }
  return paths;
}

QVResult QVCrashReporter::submitCrashLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kQVFileAccessErr;
  std::ostringstream data;
  data << in.rdbuf();
  return deps_.client.sendFeedbackSync("0", "VexaDrive for Linux Crash Report", "QVCrashReport",
                                       data.str());
}

void QVCrashReporter::checkForNewCrashesWithSync() {
  std::optional<int64_t> last = deps_.loadDate ? deps_.loadDate() : std::nullopt;
  if (!last) {
    last = deps_.clock.nowMillis();
    if (deps_.storeDate) deps_.storeDate(*last);
  }
  struct Report {
    int64_t modified;
    std::string path;
  };
  std::vector<Report> reports;
  for (const auto& path : crashLogPaths()) {
    std::error_code ec;
    // symlink_status does not follow links, so links are skipped along with folders.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
    const auto modified = modificationMillis(path);
    // Strictly newer: with 1000 stored, reports at 900 and 1000 are skipped and one at 1500 is
    // sent.
    if (modified && *last < *modified) reports.push_back({*modified, path});
  }
  // Oldest first: the stored date then always names the newest report sent,
  // and a failure leaves every later report for the next scan.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const Report& a, const Report& b) { return a.modified < b.modified; });
  for (const auto& r : reports) {
    if (submitCrashLog(r.path) != kQVSuccess) break;
    if (deps_.storeDate) deps_.storeDate(r.modified);
  }
}

}  // namespace vx
