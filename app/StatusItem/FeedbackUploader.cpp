/*
 * Sends the user's logs and, if chosen, a scrubbed copy of the local database as feedback
 * requests. submitAlert() labels the buttons by database size, submitLogsSheetDidEnd() turns the
 * pressed button into uploads, and each upload does its slow work on the background queue and
 * reports through its done callback. The queued work uses this object and deps_ directly, so both
 * must outlive it.
 */
#include "app/StatusItem/FeedbackUploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/StatusItem/DatabaseUpload.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/Archive.h"
#include "foundation/base/DateExtension.h"
#include "foundation/base/Log.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "foundation/store/SqlConnection.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// A private scratch folder (0700) removed when the holder goes away.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string base = fs::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string templ = base + "/vx-feedback-XXXXXX";
    // mkdtemp() overwrites the trailing X characters in place, which is why it needs a writable
    // buffer. On failure path_ stays empty, and ok() and the destructor both rely on that.
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other holder still uses
  // it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An empty file succeeds with empty `out`: only the input stream's state is tested, not that of
// the string stream.
bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

}  // namespace

FeedbackUploader::FeedbackUploader(Deps deps) : deps_(std::move(deps)) {}

std::string FeedbackUploader::databasePath() const { return deps_.homeDir + "/.movari/movari.db"; }
std::string FeedbackUploader::logFolderPath() const { return deps_.homeDir + "/.movari/Logs"; }

// Size in decimal megabytes, so 2,500,000 bytes give 2.5; a file that cannot be examined counts as
// 0.
double FeedbackUploader::dBFileSize() const {
  struct stat st {};
  if (::stat(databasePath().c_str(), &st) != 0) return 0;
  return static_cast<double>(static_cast<float>(st.st_size) / 1000.0f / 1000.0f);
}

FeedbackUploader::Alert FeedbackUploader::submitAlert() const {
  Alert a;
  a.title = kSubmitAlertTitle;
  a.text = kSubmitAlertContent;
  a.alternateButton = kSubmitAlertCancel;
  // The default button includes the database only up to and including the threshold; above it the
  // two labels swap. submitLogsSheetDidEnd() decodes the buttons by the same comparison, so change
  // both together.
  if (dBFileSize() <= kFeedbackDBSizeThreshold) {
    a.defaultButton = kSubmitAlertConfirmLogAndDb;
    a.otherButton = kSubmitAlertConfirmLog;
  } else {
    a.defaultButton = kSubmitAlertConfirmLog;
    a.otherButton = kSubmitAlertConfirmLogAndDb;
  }
  return a;
}

void FeedbackUploader::submitLogsSheetDidEnd(int returnCode, DoneFn logDone, DoneFn dbDone) {
  // Code 0 uploads nothing and calls neither callback.
  if (returnCode == 0) return;
  const bool small = dBFileSize() <= kFeedbackDBSizeThreshold;
  uploadLog(std::move(logDone));
  // Code 1 is the default button, any other nonzero code the other one. With a small database 1
  // sends it and 2 does not; with a large one 1 sends logs only and 2 adds the database. When it
  // is not sent, dbDone is never called.
  const bool sendDB = returnCode == 1 ? small : !small;
  if (sendDB) uploadDBWithLimitSize(0, std::move(dbDone));
}

void FeedbackUploader::uploadLog(DoneFn done) {
  deps_.background.async([this, done = std::move(done)] {
    const Date now = dateFromWallTime(deps_.clock.wallNow());
    const std::string stamp = toDateTimeStringWithoutColon(now);
    ScratchFolder scratch;
    // Stays the result when the scratch folder, the archive or reading it back fails, so these
    // cases look alike to the caller.
    QVResult result = kQVNotFound;
    if (scratch.ok()) {
      const std::string archive = scratch.path() + "/movariLogs(" + stamp + ").zip";
      UserSettingInfo settings;
      std::string uploadName = archive;
      if (deps_.db.loadCurUserSettingInfo(settings) == kQVSuccess) {
        uploadName = settings.name + "-LogsForLinux(" + stamp + ").zip";
      }
      std::string data;
      if (archiveFile(logFolderPath(), archive) && readWholeFile(archive, data)) {
        result = deps_.client.sendFeedbackSync("1", "VexaDrive for Linux Logs", uploadName, data);
        if (result == kQVSuccess && deps_.notify) {
          deps_.notify(kQVSubmitLogsSuccessfullyTitle, kQVSubmitLogsSuccessfullyContent);
        }
      }
    }
    // Runs on the background queue, before the scratch folder is removed at the end of the block.
    if (done) done(result);
  });
}

void FeedbackUploader::uploadDBWithLimitSize(double limit, DoneFn done) {
  const std::string path = databasePath();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) {
    // Refusals call done at once on the caller's thread; other results arrive on the background
    // queue.
    if (done) done(kQVNotFound);
    return;
  }
  const uint64_t size = fs::file_size(path, ec);
  // The limit is in whole decimal megabytes with the fraction dropped: 2.9 becomes 2,000,000
  // bytes, and a file of exactly that size is refused.
  const uint64_t limitBytes = static_cast<uint64_t>(std::trunc(limit)) * 1000000ULL;
  if (!(limit == 0 || size < limitBytes)) {
    if (done) done(kQVNotFound);
    return;
  }
  // Secrets the copy must not carry, as far as the store and the client
  // know them: the result is searched for each before anything is sent.
  std::vector<std::string> secrets;
  std::string value;
  if (deps_.db.getGlobalSetting("accessToken", value) == kQVSuccess) secrets.push_back(value);
  if (deps_.db.getGlobalSetting("refreshToken", value) == kQVSuccess) secrets.push_back(value);
  // The client's tokens are added beside the stored ones because the two may differ; a duplicate
  // only costs a second search.
  if (auto at = deps_.client.accessToken()) secrets.push_back(*at);
  if (auto rt = deps_.client.refreshToken()) secrets.push_back(*rt);
  UserSettingInfo settings;
  if (deps_.db.loadCurUserSettingInfo(settings) == kQVSuccess) {
    secrets.push_back(settings.proxyPassword);
  }
  deps_.background.async(
      [this, path, limitBytes, secrets = std::move(secrets), done = std::move(done)] {
        QVResult result = uploadScrubbedDatabase(deps_.client, path, limitBytes, secrets);
        // Callers see the same code as for a missing file; only the log tells the two apart.
        if (result == kQVDBScrubFailed) {
          VXLogError("the database copy for support could not be made; nothing sent");
          result = kQVNotFound;
        }
        if (done) done(result);
      });
}

bool FeedbackUploader::makeCleanDatabaseCopy(const std::string& source, const std::string& target) {
  std::error_code ec;
  // writeScrubbedDatabaseCopy() deletes whatever is at its output path first, so this check is
  // what keeps an existing target from being replaced.
  if (fs::exists(target, ec)) return false;
  // With no secrets passed, the known keys and columns are still emptied, but the result is not
  // searched for leftover values.
  return writeScrubbedDatabaseCopy(source, target, {}) == kQVSuccess;
}

}  // namespace vx
