// Restarting the application and running helper programs.
//
// Every program is started with posix_spawn and an argument vector
// (platform/Spawn.h): no shell ever sees a path or an argument, so blanks,
// quotes, "$" or backquotes in them are harmless.
//
// The relaunch starts a helper that outlives this process, waits the delay
// (so this process can run its termination handlers and exit) and then
// replaces itself with the application, which receives the given arguments
// and nothing else. It then calls the application's termination callback,
// also when the helper could not start (no new process follows then).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx {

// Ends the application through its normal termination path (the shell binds
// it to the event loop's quit). Called on the relaunching thread.
using TerminateApp = std::function<void()>;

// Starts this executable again after `delaySeconds` with `arguments` as its
// only arguments, then calls `terminate`.
void relaunchAfterDelayAndTerminateAtOnce(const TerminateApp& terminate,
                                          const std::vector<std::string>& arguments,
                                          float delaySeconds);

// The same for another program (an absolute path).
void launchTargetAppAfterDelayAndTerminateAtOnce(const TerminateApp& terminate,
                                                 const std::string& targetPath,
                                                 const std::vector<std::string>& arguments,
                                                 float delaySeconds);

// Runs the program (an absolute path, or a bare name looked up in PATH) with
// the arguments, its standard input at end of file, and returns its standard
// output once it has ended; nullopt when it could not start or the output is
// not valid UTF-8. Logs "Exec: " with the command (do not pass secrets as
// arguments). Blocks until the program ends.
std::optional<std::string> execute(const std::string& programPath,
                                   const std::vector<std::string>& arguments = {});

// Starts the program like execute() and returns at once; a background
// thread reaps it when it ends, so no zombie stays behind.
void asyncExecute(const std::string& programPath, const std::vector<std::string>& arguments = {});

// Would move an install left under an earlier product name to the current
// one. Linux packages never shipped under another name, so this is a no-op
// that exists only so shared start-up code needs no platform check.
void renameToVexaDrive();

}  // namespace vx
