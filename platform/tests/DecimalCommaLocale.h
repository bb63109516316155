// A German numeric locale (decimal comma) for tests that check a text or
// identifier comes out the same whatever the user's locale.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace vx::platform::test {

// Builds a German locale (decimal comma) into a temp folder with localedef
// and makes it the process's numeric locale until destroyed, as a user's
// session would. ok() is false when the locale could not be made.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    char tmpl[] = "/tmp/vx-locale.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string cmd = "localedef -i de_DE -f ISO-8859-1 '" + dir_ + "/de_DE' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    ok_ = std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace vx::platform::test
