// Support uploads: the application's log files (zipped) and a copy of the
// local database, sent with the API client's feedback call.
//
// The archive and the database copy are made in a private temporary folder
// (mode 0700, removed afterwards), never under a fixed name. The database is
// never sent as it is: the upload is a copy made with SQLite's VACUUM INTO
// whose access and refresh tokens and proxy password are emptied (and whose
// free pages, which could still hold old values, are gone); when no such copy
// can be made, nothing is sent.
//
// uploadLog and uploadDBWithLimitSize return at once and work on
// `background`; `done` (optional) gets the feedback call's result there
// (kQVNotFound when nothing was sent). Ownership: everything in Deps must
// outlive the uploads started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class DBAccessor;
class MovariAPIClient;

// Boundary between the two default answers, in units of 1,000,000 bytes.
inline constexpr double kFeedbackDBSizeThreshold = 20.0;

class FeedbackUploader {
 public:
  using NotifyFn = std::function<void(const std::string& title, const std::string& text)>;
  using DoneFn = std::function<void(QVResult)>;

  struct Deps {
    std::string homeDir;  // holds ".movari"
    DBAccessor& db;
    MovariAPIClient& client;
    DispatchQueue& background;
    Clock& clock;
    NotifyFn notify;
  };

  // The feedback question: which button is the default depends on the size.
  struct Alert {
    std::string title;
    std::string text;
    std::string defaultButton;    // return code 1
    std::string alternateButton;  // return code 0 (cancel)
    std::string otherButton;      // any other return code
  };

  explicit FeedbackUploader(Deps deps);

  std::string databasePath() const;
  std::string logFolderPath() const;

  // The database size in units of 1,000,000 bytes; 0 when unreadable.
  double dBFileSize() const;
  Alert submitAlert() const;
  // The end of the question: 1 default, 0 cancel, anything else the other
  // button. The button naming the database sends it.
  void submitLogsSheetDidEnd(int returnCode, DoneFn logDone = {}, DoneFn dbDone = {});

  void uploadLog(DoneFn done = {});
  // Sends the database when it is a file smaller than `limit` units (0: no
  // limit).
  void uploadDBWithLimitSize(double limit, DoneFn done = {});

  // Writes the cleaned copy of the database at `source` to `target` (which
  // must not exist). False when the copy could not be made or cleaned.
  static bool makeCleanDatabaseCopy(const std::string& source, const std::string& target);

 private:
  Deps deps_;
};

}  // namespace vx
