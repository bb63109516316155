// Ending programs of the current user by name, without a shell or an outside
// tool: the processes are found in /proc.
//
// A process is signalled only when all of these hold: its name (the kernel's
// "comm") is `programName` exactly, the name of its executable file is
// `programName` too (a file replaced since it started counts, by its old
// name), its real and effective user ids are this process's real user id,
// and it is not this process. Each process is opened as a pidfd before it is
// checked and signalled through that pidfd, so a process id reused in
// between is never signalled.
//
// Threading: any thread. Nothing is left behind; processes that end while
// the folder is read are skipped.
#pragma once

#include <string>

namespace vx {

// Sends `signal` to every process that passes the checks above and returns
// how many were signalled. `programName` must be 1 to 15 bytes without '/'
// (the kernel keeps no more of a name); otherwise nothing is signalled.
int signalOwnProcessesNamed(const std::string& programName, int signal);

}  // namespace vx
