// Starting child programs without a shell: posix_spawn with an argument
// vector, an optional environment, an optional standard input fed through a
// pipe, captured output, and a wait bounded by a time-out.
//
// Nothing here ever builds a command line: every argument reaches the child
// exactly as given, so paths and user texts cannot change what runs. Secrets
// belong in `standardInput`, never in `argv` or `environment` (both are
// visible to other local users through /proc).
//
// The child gets: descriptors 0-2 as requested, every other descriptor of
// this process closed, the default disposition of the common signals and an
// empty signal mask. All functions are thread-safe and keep no state; errors
// are returned as errno values (0 = success) and leave no child behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vx::platform {

struct SpawnRequest {
  // argv[0] is the program: an absolute path, or a bare name looked up in
  // PATH when `searchPath` is set. Must not be empty.
  std::vector<std::string> argv;
  bool searchPath = false;
  // "NAME=value" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Written to the child's standard input through a pipe, which is then
  // closed (the child reads end of file after it). nullopt gives /dev/null.
  std::optional<std::string> standardInput;
  // When false the child shares this process's stdout/stderr.
  bool captureOutput = false;
  bool captureError = false;
  // Starts the child in a session of its own, so it outlives this process's
  // terminal and process group.
  bool newSession = false;
};

struct SpawnResult {
  bool exited = false;    // ended through exit(); exitStatus is valid
  int exitStatus = -1;    // the status passed to exit()
  int termSignal = 0;     // the signal that ended it, when not exited
  bool timedOut = false;  // killed (SIGKILL) because the time-out passed
  std::string standardOutput;
  std::string standardError;
};

// Starts the program, feeds its input, collects its output and waits for it
// to end. With a time-out, a child still running when it passes is killed
// with SIGKILL and reaped (`timedOut` set); nullopt waits as long as needed.
// Returns 0 once the child has ended (whatever its status), or the errno of
// a failed start (ENOENT for a missing program, EINVAL for an empty argv).
[[nodiscard]] int runProcess(const SpawnRequest& request,
                             std::optional<std::chrono::milliseconds> timeout, SpawnResult& result);

// Starts the program and returns at once with its process id; the caller
// reaps it (waitForProcess) or leaves it to outlive this process. Output is
// not captured (the capture flags are ignored); `standardInput` must be
// nullopt (the child gets /dev/null).
[[nodiscard]] int startProcess(const SpawnRequest& request, pid_t& pid);

// Waits for a child started by startProcess and reaps it; fills `exited`,
// `exitStatus`, `termSignal` and, when the time-out passed (the child is then
// killed), `timedOut`. Returns 0, or the errno of waitpid.
[[nodiscard]] int waitForProcess(pid_t pid, std::optional<std::chrono::milliseconds> timeout,
                                 SpawnResult& result);

// The running program's own executable (/proc/self/exe resolved), without
// the " (deleted)" mark the kernel adds after the file was replaced, so a
// relaunch after an in-place upgrade starts the new file. Empty on failure.
std::string selfExecutablePath();

}  // namespace vx::platform
