/*
 * Sets up the day's log file as the process-wide sink and keeps a status tooltip up to date.
 * Tooltip slots and timer state share mutex_, while the paths and sinks are set in the constructor
 * alone and read without it. A slot change goes from setTooltipText to startTimer, which queues
 * two self-repeating tasks on the main queue: one composes and shows the text, the other stops
 * both once the text has settled. Tasks are not cancelled; each carries the generation it was
 * started with and gives up when that is no longer current. Methods that lock mutex_ must not be
 * called with it held, as it is not recursive.
 */
#include "foundation/base/QVLogger.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "foundation/base/FileUtils.h"
#include "foundation/base/LogFileSink.h"
#include "foundation/base/StringExtension.h"

#ifndef VX_APP_VERSION
#define VX_APP_VERSION "0.0.0"
#endif

namespace vx {

namespace {

constexpr auto kRefreshInterval = std::chrono::milliseconds(500);
constexpr auto kIdleCheckInterval = std::chrono::seconds(30);
constexpr auto kLogMaxAge = std::chrono::seconds(2592000);  // 30 days
constexpr size_t kLogNameLength = 21;                       // "movari-yyyy-MM-dd.log"

// Creates a private folder (0700); an existing folder is left as it is.
void makePrivateDir(const std::string& path) { (void)::mkdir(path.c_str(), 0700); }

}  // namespace

QVLogger::QVLogger(std::string homeDir, Clock& clock, MainQueue& mainQueue, std::string appVersion)
    : homeDir_(std::move(homeDir)), clock_(clock), mainQueue_(mainQueue) {
  std::string appDir = homeDir_ + "/.movari/";
  logDir_ = stringWithFormat("%@/.movari/Logs/", homeDir_);
  // Cleaning comes before the folder is made, so on a first run the directory iterator reports an
  // error and the cleaning returns at once.
  cleanOverdueLogs(logDir_, dateFromWallTime(clock_.wallNow()));
  // The parents are made one by one so each new folder gets 0700: log
  // lines and the database hold the user's file names.
  std::error_code ec;
  std::filesystem::create_directories(homeDir_, ec);
  // mkdir makes one level only, so ".movari" has to exist before "Logs".
  makePrivateDir(appDir);
  makePrivateDir(logDir_);

  logFilePath_ = stringWithFormat(
      "%@%@", logDir_,
      stringWithFormat("movari-%@.log", toDateString(dateFromWallTime(clock_.wallNow()))));
  sink_ = std::make_shared<LogFileSink>(logFilePath_, clock_);
  // The replaced sink is kept because the destructor may have to put it back.
  previousSink_ = setLogSink(sink_);

  tooltipHeader_ = stringWithFormat("Brisova %@", appVersion);
}

QVLogger::~QVLogger() {
  stopTimer();
  // Hand the process-wide sink back only if it is still ours.
  std::shared_ptr<LogSink> ours = sink_;
  std::shared_ptr<LogSink> current = currentLogSink();
  // If another sink was installed after this one, it stays in place; restoring previousSink_ then
  // would silently disconnect it.
  if (current == ours) setLogSink(previousSink_);
}

QVLogger& QVLogger::sharedLogger() {
  static QVLogger logger(getUserHomeDir(), Clock::system(), MainQueue::shared(), VX_APP_VERSION);
  return logger;
}

bool QVLogger::isLogFileOpen() const { return sink_ && sink_->isOpen(); }

void QVLogger::cleanOverdueLogs(const std::string& logDir, Date now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that is missing or unreadable sets ec instead of throwing, and nothing is deleted.
  fs::recursive_directory_iterator it(logDir, fs::directory_options::none, ec);
  if (ec) return;
  // When increment fails, the iterator becomes the end iterator, so an error midway ends the loop.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = it->path().lexically_relative(logDir).native();
    // The length is that of the path below logDir, so "movari-2024-01-31.log" fits with 7 + 10 + 4
    // = 21, and a file in a subfolder counts with the subfolder's name.
    if (relative.size() != kLogNameLength) continue;
    std::string name = it->path().filename().native();
    // Inside a subfolder the bare name is shorter than the 21 characters checked above. Below 17
    // it cannot hold the ten date characters at position 7, and substr throws when its start lies
    // past the end.
    if (name.size() < 17) continue;
    std::optional<Date> date = toDate(std::string_view(name).substr(7, 10));
    // The date stands for local midnight of that day. An age of exactly 2592000 seconds is still
    // kept; only a greater one is deleted.
    if (!date || now - *date <= kLogMaxAge) continue;
    std::error_code removeError;
    // The two parts are joined without a separator, so logDir must end in "/".
    fs::remove(stringWithFormat("%@%@", logDir, relative), removeError);
  }
}

void QVLogger::startWith(StatusItemView* view) {
  std::string header;
  {
    std::lock_guard lock(mutex_);
    statusItemView_ = view;
    header = tooltipHeader_;
  }
  // The view is called after the lock is released, so an implementation that calls back into the
  // logger does not deadlock on mutex_.
  if (view) view->setToolTip(header);
}

void QVLogger::setTooltipText(TooltipType type, std::string text) {
  {
    std::lock_guard lock(mutex_);
    switch (type) {
      case kTooltipMain:
        mainTooltip_ = std::move(text);
        break;
      case kTooltipProgress:
        progressTooltip_ = std::move(text);
        break;
      case kTooltipWarning:
        waringTooltip_ = std::move(text);
        // Progress is dropped, not hidden: clearing the warning later does not bring it back, and
        // it shows again only once it is set anew.
        progressTooltip_.reset();
        break;
      case kTooltipError:
        errorTooltip_ = std::move(text);
        break;
      default:
        break;
    }
    // Set under the same lock as the slot, so checkIdle cannot see the new text without the flag.
    // A type outside the four leaves the flag alone, yet the timers are still started below.
    if (type >= kTooltipMain && type <= kTooltipError) changedSinceRefresh_ = true;
  }
  startTimer();
}

bool QVLogger::clearTooltip(TooltipType type) {
  std::lock_guard lock(mutex_);
  switch (type) {
    case kTooltipMain:
      mainTooltip_.reset();
      break;
    case kTooltipProgress:
      progressTooltip_.reset();
      break;
    case kTooltipWarning:
      waringTooltip_.reset();
      break;
    case kTooltipError:
      errorTooltip_.reset();
      break;
    default:
      return false;
  }
  changedSinceRefresh_ = true;
  return true;
}

void QVLogger::clearAll() {
  std::lock_guard lock(mutex_);
  mainTooltip_.reset();
  progressTooltip_.reset();
  waringTooltip_.reset();
  errorTooltip_.reset();
  changedSinceRefresh_ = true;
}

// Marks the timers as running under the lock, so of several racing callers just one queues the
// tasks. If that is start 1, followed by a stop (2) and a new start (3) before the queue runs, the
// first task finds 3 instead of 1 and schedules nothing, which prevents two refresh chains side by
// side.
void QVLogger::startTimer() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (timersRunning_) return;
    timersRunning_ = true;
    generation = ++timerGeneration_;
  }
  std::weak_ptr<int> alive = alive_;
  mainQueue_.async([this, alive, generation] {
    // The weak reference must be tested first: timerIsCurrent already uses the logger, which may
    // be gone by now.
    if (!alive.lock() || !timerIsCurrent(generation)) return;
    scheduleRefresh(generation);
    scheduleIdleCheck(generation);
  });
}

void QVLogger::stopTimer() {
  std::lock_guard lock(mutex_);
  if (!timersRunning_) return;
  timersRunning_ = false;
  // This makes the queued tasks stale; they still fire but return without rescheduling.
  ++timerGeneration_;
}

bool QVLogger::timerIsCurrent(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return timersRunning_ && timerGeneration_ == generation;
}

void QVLogger::scheduleRefresh(uint64_t generation) {
  std::weak_ptr<int> alive = alive_;
  mainQueue_.after(kRefreshInterval, [this, alive, generation] {
    if (!alive.lock() || !timerIsCurrent(generation)) return;
    refreshTooltip();
    // Checked again because the timers may have been stopped during the refresh, by the view or by
    // another thread.
    if (timerIsCurrent(generation)) scheduleRefresh(generation);
  });
}

void QVLogger::scheduleIdleCheck(uint64_t generation) {
  std::weak_ptr<int> alive = alive_;
  mainQueue_.after(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleCheckInterval),
                   [this, alive, generation] {
                     if (!alive.lock() || !timerIsCurrent(generation)) return;
                     checkIdle();
                     if (timerIsCurrent(generation)) scheduleIdleCheck(generation);
                   });
}

// Composes under the lock and shows the text outside it. With main "Syncing", progress "3/10" and
// warning "Low space", the header is followed by a blank line and then these three on lines of
// their own. An error replaces all of them, and progress without a main text is left out.
void QVLogger::refreshTooltip() {
  StatusItemView* view;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    std::string compound = tooltipHeader_;
    if (errorTooltip_) {
      compound += "\n\n";
      compound += *errorTooltip_;
    } else {
      bool mainShown = false;
      if (mainTooltip_) {
        compound += "\n\n";
        compound += *mainTooltip_;
        mainShown = true;
        if (progressTooltip_) {
          compound += "\n";
          compound += *progressTooltip_;
        }
      }
      if (waringTooltip_) {
        // The first text under the header is set off by a blank line, later ones by a line break.
        compound += mainShown ? "\n" : "\n\n";
        compound += *waringTooltip_;
      }
    }
    compoundTooltip_ = compound;
    // Cleared in the same locked section that read the slots, so a change made afterwards raises
    // the flag again.
    changedSinceRefresh_ = false;
    view = statusItemView_;
    text = std::move(compound);
  }
  if (view) view->setToolTip(text);
}

// Stops the timers when the composed text equals the one marked at an earlier check and no change
// waits to be shown. For a new text set at 0 s, the check at 30 s marks it and the one at 60 s
// stops the timers. If the same text was already marked before a restart, the first check is
// enough.
void QVLogger::checkIdle() {
  bool stop = false;
  {
    std::lock_guard lock(mutex_);
    if (!changedSinceRefresh_ && lastMarkedTooltip_ == compoundTooltip_) {
      stop = true;
    } else {
      lastMarkedTooltip_ = compoundTooltip_;
    }
  }
  // stopTimer locks mutex_ itself, so it runs after the block above has released it.
  if (stop) stopTimer();
}

// The getters return a copy made under the lock, so the caller's value does not change with later
// writes.
#define VX_LOCKED_GETTER(Type, name, field) \
  Type QVLogger::name() const {             \
    std::lock_guard lock(mutex_);           \
    return field;                           \
  }
// These setters only store the value: they neither raise changedSinceRefresh_ nor start the
// timers. A slot text set this way appears with the next refresh.
#define VX_LOCKED_SETTER(Type, name, field) \
  void QVLogger::name(Type value) {         \
    std::lock_guard lock(mutex_);           \
    field = std::move(value);               \
  }

VX_LOCKED_GETTER(std::optional<std::string>, mainTooltip, mainTooltip_)
VX_LOCKED_GETTER(std::optional<std::string>, progressTooltip, progressTooltip_)
VX_LOCKED_GETTER(std::optional<std::string>, waringTooltip, waringTooltip_)
VX_LOCKED_GETTER(std::optional<std::string>, errorTooltip, errorTooltip_)
VX_LOCKED_GETTER(std::string, tooltipHeader, tooltipHeader_)
VX_LOCKED_GETTER(StatusItemView*, statusItemView, statusItemView_)
VX_LOCKED_GETTER(std::string, compoundTooltip, compoundTooltip_)
VX_LOCKED_GETTER(std::optional<std::string>, lastMarkedTooltip, lastMarkedTooltip_)
VX_LOCKED_GETTER(bool, isTimerRunning, timersRunning_)
VX_LOCKED_SETTER(std::optional<std::string>, setMainTooltip, mainTooltip_)
VX_LOCKED_SETTER(std::optional<std::string>, setProgressTooltip, progressTooltip_)
VX_LOCKED_SETTER(std::optional<std::string>, setWaringTooltip, waringTooltip_)
VX_LOCKED_SETTER(std::optional<std::string>, setErrorTooltip, errorTooltip_)
VX_LOCKED_SETTER(std::string, setTooltipHeader, tooltipHeader_)
VX_LOCKED_SETTER(StatusItemView*, setStatusItemView, statusItemView_)
VX_LOCKED_SETTER(std::optional<std::string>, setLastMarkedTooltip, lastMarkedTooltip_)

#undef VX_LOCKED_GETTER
#undef VX_LOCKED_SETTER

}  // namespace vx
