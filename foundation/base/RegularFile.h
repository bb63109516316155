// Opens a local file the engine reads or writes without ever waiting on
// whatever has taken the file's name meanwhile. A FIFO swapped in for a file
// would otherwise block open(2) until a writer came (and a read after it
// until one wrote), holding the calling thread for good; a device could do
// the same, a link would be followed out of the folder.
//
// So every such open adds kRegularOpenFlags to its own flags and keeps the
// descriptor only when fstat(2) says it is a regular file: O_NONBLOCK is then
// cleared again, so reads and writes behave as on any file. Anything else is
// closed and reported as a failure: the caller treats the file as changed
// meanwhile and lets the next look at the folder decide.
//
// Reentrant; callable from any thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace vx {

// What every open of a synchronised file adds: no waiting on a FIFO or a
// device (O_NONBLOCK), no link followed at the last component (O_NOFOLLOW,
// ELOOP then), no controlling terminal, no descriptor left to children.
inline constexpr int kRegularOpenFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Keeps `fd` (opened with kRegularOpenFlags) when it is a regular file: its
// O_NONBLOCK is cleared and `fd` is returned. Anything else is closed and
// -1 returned, errno EISDIR for a folder and EINVAL for any other kind; -1
// given stays -1 with errno untouched.
int keepRegularFile(int fd);

// Opens `path` with `flags` plus kRegularOpenFlags (`mode` for O_CREAT) and
// keeps it only as a regular file (keepRegularFile()). The descriptor,
// owned by the caller, or -1 with errno.
int openRegularFile(const std::string& path, int flags, mode_t mode = 0);

}  // namespace vx
