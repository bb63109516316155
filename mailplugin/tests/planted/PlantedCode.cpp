// A library planted in a bundle by the loading tests: as soon as a process
// loads it, it prints "planted code ran: <its real path>" on standard
// output, so a test sees exactly which planted bundle's code ran.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void announce() {
  Dl_info info{};
  char real[PATH_MAX] = {};
  std::string line = "planted code ran: ";
  if (::dladdr(reinterpret_cast<void*>(&announce), &info) != 0 && info.dli_fname &&
      ::realpath(info.dli_fname, real)) {
    line += real;
  }
  line += "\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace
