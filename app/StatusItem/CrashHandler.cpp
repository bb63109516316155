/*
 * Writes a small report file when the process gets a fatal signal, then lets the signal end the
 * process. Installation does the work that is unfit for a signal handler: it creates the folder,
 * copies the names into static buffers and sets up a separate stack. The handler then builds its
 * text in fixed buffers with the append helpers and writes it with plain system calls, without
 * using the heap for it.
 */
#include "app/StatusItem/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace vx {

namespace {

// Everything the handler needs, prepared before any crash.
char gFolder[1024];
char gBundle[128];
// Static, because the kernel may switch to this stack at any time after installation.
alignas(16) char gAltStack[64 * 1024];

// Cuts the text off when the buffer is full, keeping one byte for the terminator: a cap of 8 holds
// 7 characters. Needs pos < cap; the returned position is where the next append goes on.
size_t appendText(char* buf, size_t pos, size_t cap, const char* text) {
  while (*text != '\0' && pos + 1 < cap) buf[pos++] = *text++;
  buf[pos] = '\0';
  return pos;
}

size_t appendNumber(char* buf, size_t pos, size_t cap, long long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Negating as unsigned also works for the smallest long long, whose positive counterpart does
  // not fit the signed type.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  // Digits come out last first, so 42 is stored as "2", "4" and copied backwards below. The loop
  // runs at least once, which makes 0 print as "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 22);
  if (negative && pos + 1 < cap) buf[pos++] = '-';
  while (n > 0 && pos + 1 < cap) buf[pos++] = digits[--n];
  buf[pos] = '\0';
  return pos;
}

void writeAll(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    const ssize_t w = ::write(fd, text, len);
    // A short write goes on with the rest and an interrupted one is retried; any other failure
    // drops the remaining text.
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    text += w;
    len -= static_cast<size_t>(w);
  }
}

void onFatalSignal(int sig) {
  const int savedErrno = errno;
  char path[1280];
  size_t p = appendText(path, 0, sizeof(path), gFolder);
  p = appendText(path, p, sizeof(path), "/");
  p = appendText(path, p, sizeof(path), gBundle);
  p = appendText(path, p, sizeof(path), "_");
  p = appendNumber(path, p, sizeof(path), static_cast<long long>(::time(nullptr)));
  p = appendText(path, p, sizeof(path), "_");
  appendNumber(path, p, sizeof(path), static_cast<long long>(::getpid()));
  appendText(path, std::strlen(path), sizeof(path), ".crash");
  // O_EXCL refuses a name that already exists. If the open fails, the report is skipped but the
  // signal is still raised again.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    char line[256];
    size_t l = appendText(line, 0, sizeof(line), "Process: ");
    l = appendText(line, l, sizeof(line), gBundle);
    l = appendText(line, l, sizeof(line), " [");
    l = appendNumber(line, l, sizeof(line), static_cast<long long>(::getpid()));
    l = appendText(line, l, sizeof(line), "]\nSignal: ");
    l = appendNumber(line, l, sizeof(line), sig);
    l = appendText(line, l, sizeof(line), "\nTime: ");
    l = appendNumber(line, l, sizeof(line), static_cast<long long>(::time(nullptr)));
    appendText(line, l, sizeof(line), "\nBacktrace:\n");
    writeAll(fd, line);
    // backtrace_symbols_fd writes straight to the descriptor, whereas backtrace_symbols would
    // allocate memory, which may hang or fail after heap damage.
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    ::close(fd);
  }
  // Let the signal do what it would have done without us.
  ::signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the one raised here stays pending and takes
  // its default action once the handler returns.
  errno = savedErrno;
  ::raise(sig);
}

}  // namespace

std::string crashReportFolder(const std::string& homeDir) {
  return homeDir + "/.movari/CrashReports";
}

bool installCrashHandler(const std::string& homeDir, const std::string& bundleName) {
  const std::string folder = crashReportFolder(homeDir);
  // The comparison with >= leaves room for the terminator, so the longest folder path accepted is
  // 1023 bytes.
  if (folder.size() >= sizeof(gFolder) || bundleName.size() >= sizeof(gBundle)) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  ::chmod((homeDir + "/.movari").c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
  std::memcpy(gFolder, folder.c_str(), folder.size() + 1);
  std::memcpy(gBundle, bundleName.c_str(), bundleName.size() + 1);
  // backtrace() loads its unwinder on first use; do that now, not in the
  // handler.
  void* warmUp[2];
  (void)::backtrace(warmUp, 2);

  // A stack overflow leaves no room for a handler on the normal stack. sigaltstack applies to the
  // calling thread only.
  stack_t alt{};
  alt.ss_sp = gAltStack;
  alt.ss_size = sizeof(gAltStack);
  ::sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  // Handlers go in last, when the buffers they read are already filled.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace vx
