/*
 * Appends formatted log lines to a descriptor that the constructor opens and the destructor
 * closes. The descriptor is kept only once it proves to be a regular file; until then fd_ stays
 * -1, and log() reads that as standard output. fd_ never changes after construction, so log()
 * reads it before taking the lock.
 */
#include "foundation/base/LogFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/base/LogLine.h"

namespace vx {

LogFileSink::LogFileSink(const std::string& path, Clock& clock) : path_(path), clock_(clock) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  // A file left by an older build may be world-readable.
  if ((st.st_mode & 0777) != 0600) (void)::fchmod(fd, 0600);
  fd_ = fd;
}

LogFileSink::~LogFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void LogFileSink::log(LogLevel level, std::string_view function, std::string_view message) {
  std::string line = formatLogLine(clock_.wallNow(), level, function, message);
  int fd = fd_ >= 0 ? fd_ : STDOUT_FILENO;
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      // A signal before any byte was written is retried; another error drops the rest of the line.
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace vx
