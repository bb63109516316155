// The application's own crash handler: on a fatal signal it writes a short
// report (signal, process id, time, a backtrace) to a new file in the crash
// folder, then lets the signal end the process as it would have.
//
// Reports are named "<bundle>_<seconds since 1970>_<pid>.crash" inside
// "<home>/.movari/CrashReports" (folder 0700, files 0600, never replacing a
// file). install() is meant for the start of main(), once; the handler
// itself does only async-signal-safe work on an alternate stack.
#pragma once

#include <string>

namespace vx {

// The folder the reports go to.
std::string crashReportFolder(const std::string& homeDir);

// Creates the folder and installs the handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT. False when the folder cannot be made.
bool installCrashHandler(const std::string& homeDir, const std::string& bundleName);

}  // namespace vx
