// Starting a program again after a delay, from a helper process that
// outlives the caller: the restart of the application.
//
// The helper is `/bin/sh -c 'sleep "$1" && shift && exec "$@"'` with the
// delay, the program and its arguments as positional parameters. The script
// is a constant: the program path and the arguments are never part of shell
// text, so blanks, quotes, "$", backquotes or ";" in them reach the new
// process unchanged. The helper runs in a session of its own with /dev/null
// as standard input, so it survives the end of the caller and its terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vx::platform {

// The delay as sleep(1) takes it: six decimals and a "." whatever the
// process locale ("3.000000", "0.500000"); negative or non-finite delays
// give "0.000000".
std::string formatDelaySeconds(double seconds);

// Starts the helper; returns 0 with its process id (which becomes the
// program's own after the delay), or an errno: EINVAL when `program` is not
// an absolute path, or the error of the start.
[[nodiscard]] int launchAfterDelay(const std::string& program,
                                   const std::vector<std::string>& arguments, double delaySeconds,
                                   pid_t& pid);

}  // namespace vx::platform
