// `VexaDrive --command NAME PATH...`: the command line that file-manager
// actions and the desktop entry's actions run. It hands the command to the
// running instance over the session bus (the file-manager object,
// FinderPlugin::kObjectPath) and starts nothing else: no window, no store,
// no second instance.
//
//   openFolder                 open the VexaDrive folder (paths ignored)
//   share | showHistory | deliver | lookOnWeb PATH...
//                              the web page of each item (inside the folder)
//   copyToRootDir PATH...      copy the items into the VexaDrive folder
//
// Relative paths are taken from the current folder; paths are handed on as
// the bytes they are, whatever their encoding. Exit status: 0 when the
// running instance accepted every item (and, for copyToRootDir, copied
// it), 1 when it refused one (an item outside the folder, a page beyond the
// per-command cap, for instance) or a copy failed, 2 for a usage error, 3
// when no instance runs or no session bus answers. The running instance
// shows what it refused or could not copy; the same text goes to standard
// error here.
//
// Threading: the main thread, with a QCoreApplication.
#pragma once

#include <string>
#include <vector>

namespace vx {

inline constexpr const char* kCommandOption = "--command";

// `arguments`: what follows "--command".
int runFileManagerCommand(const std::vector<std::string>& arguments);

}  // namespace vx
