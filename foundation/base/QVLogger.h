// The application's logger: the daily log file and the status tooltip.
//
// Log file: creating a logger deletes log files older than 30 days from
// "<home>/.movari/Logs/", creates that folder (".movari" and "Logs" with
// mode 0700), opens "movari-<yyyy-MM-dd>.log" of the creation day for
// appending (mode 0600) and makes it the process-wide sink of vx::logMessage
// (Log.h), so every VXLog... line lands there. A process that runs past
// midnight keeps its start day's file. When the file cannot be opened the
// same lines go to standard output. Destroying the logger gives the sink
// back to what it replaced.
//
// Status tooltip: four slots (main, progress, warning, error) composed
// under the header "Brisova <version>" and shown on the StatusItemView. The
// slots may be set from any thread; composing and showing happen on the
// main queue, refreshed every 0.5 s while the timers run. Setting a slot
// starts the timers (once, however many threads race to start them); a 30 s
// idle check stops them after one to two idle periods without change.
//
// Threading: every public method may be called from any thread; the view is
// only touched on the main queue (and by startWith on the caller's thread,
// which is the main thread in the application). Destroy a logger on the
// main thread: pending timer tasks then find it gone and do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/base/DateExtension.h"
#include "foundation/base/Log.h"
#include "foundation/base/StatusItemView.h"
#include "foundation/base/StringFormat.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"

namespace vx {

class LogFileSink;

// The slot a tooltip text goes to.
enum TooltipType : int32_t {
  kTooltipMain = 0,
  kTooltipProgress = 1,
  kTooltipWarning = 2,
  kTooltipError = 3,
};

class QVLogger {
 public:
  // Builds a logger on `homeDir` (the folder that holds ".movari"); see the
  // header comment for what creation does on disk. `clock` dates the file
  // name and the lines and drives the timers through `mainQueue`; both must
  // outlive the logger.
  QVLogger(std::string homeDir, Clock& clock, MainQueue& mainQueue, std::string appVersion);
  ~QVLogger();
  QVLogger(const QVLogger&) = delete;
  QVLogger& operator=(const QVLogger&) = delete;

  // The process-wide logger on the user's home folder, the real clock and
  // the shared main queue; created at the first call (thread-safe).
  static QVLogger& sharedLogger();

  // Binds the status item view (not owned; null unbinds) and sets its
  // tooltip to the header.
  void startWith(StatusItemView* view);

  // Formats the text (printf-style, see StringFormat.h) and puts it into
  // the slot: main, progress, warning (which also empties progress) or
  // error; any other type changes no slot. Then starts the timers when they
  // are stopped.
  template <typename... Args>
  void setTooltip(TooltipType type, std::string_view format, const Args&... args) {
    setTooltipText(type, stringWithFormat(format, args...));
  }
  // The same with a text that is already formatted.
  void setTooltipText(TooltipType type, std::string text);

  // Empties one slot; false (and nothing changes) for a type outside 0..3.
  // Does not start the timers.
  bool clearTooltip(TooltipType type);
  // Empties all four slots. Does not start the timers.
  void clearAll();

  // Timer machinery. startTimer schedules, on the main queue, the 0.5 s
  // refresh and the 30 s idle check unless they already run; stopTimer
  // ends both. refreshTooltip composes the slots and shows the result
  // (main thread); checkIdle stops the timers when nothing changed since
  // the previous check (main thread).
  void startTimer();
  void stopTimer();
  void refreshTooltip();
  void checkIdle();

  // Fields, each read or written indivisibly.
  std::optional<std::string> mainTooltip() const;
  std::optional<std::string> progressTooltip() const;
  std::optional<std::string> waringTooltip() const;
  std::optional<std::string> errorTooltip() const;
  void setMainTooltip(std::optional<std::string> text);
  void setProgressTooltip(std::optional<std::string> text);
  void setWaringTooltip(std::optional<std::string> text);
  void setErrorTooltip(std::optional<std::string> text);
  std::string tooltipHeader() const;
  void setTooltipHeader(std::string header);
  StatusItemView* statusItemView() const;
  void setStatusItemView(StatusItemView* view);
  std::string compoundTooltip() const;
  std::optional<std::string> lastMarkedTooltip() const;
  void setLastMarkedTooltip(std::optional<std::string> text);
  // True while the refresh and idle timers run.
  bool isTimerRunning() const;

  // "<home>/.movari/Logs/" and the day's file path in it.
  const std::string& logDir() const { return logDir_; }
  const std::string& logFilePath() const { return logFilePath_; }
  // False when lines go to standard output because the file did not open.
  bool isLogFileOpen() const;

  // Deletes the files below `logDir` whose relative path is 21 characters
  // long and whose name holds, at position 7, a "yyyy-MM-dd" date more than
  // 30 days before `now`. Other names, and dates that do not parse, stay.
  // Errors are ignored.
  static void cleanOverdueLogs(const std::string& logDir, Date now);

 private:
  void scheduleRefresh(uint64_t generation);
  void scheduleIdleCheck(uint64_t generation);
  bool timerIsCurrent(uint64_t generation) const;

  const std::string homeDir_;
  Clock& clock_;
  MainQueue& mainQueue_;
  std::string logDir_;
  std::string logFilePath_;
  std::shared_ptr<LogFileSink> sink_;
  std::shared_ptr<LogSink> previousSink_;

  mutable std::mutex mutex_;
  std::optional<std::string> mainTooltip_;
  std::optional<std::string> progressTooltip_;
  std::optional<std::string> waringTooltip_;
  std::optional<std::string> errorTooltip_;
  std::string tooltipHeader_;
  StatusItemView* statusItemView_ = nullptr;
  std::string compoundTooltip_;
  std::optional<std::string> lastMarkedTooltip_;
  bool timersRunning_ = false;
  // Bumped by every start and stop; a timer task of an older generation
  // is stale and does nothing.
  uint64_t timerGeneration_ = 0;
  // A slot changed since the last composition: the idle check must not
  // stop the timers before that change has been shown.
  bool changedSinceRefresh_ = false;

  // Timer tasks hold a weak reference and do nothing once the logger is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
