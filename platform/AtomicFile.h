// Whole-file reads and atomic replacement of small configuration files.
//
// writeFileAtomically writes into a temporary file beside the target, flushes
// it to disk and renames it over the target, so a reader (or a crash) sees
// either the old or the new content, never a mix. When the target is a
// symbolic link (dotfiles kept elsewhere), the file it points to is replaced
// and the link stays. An existing file keeps its permission bits; a new one
// gets `newFileMode`. Missing parent folders are created with 0700. On
// failure the target is unchanged and no temporary file remains. Errors are
// errno values (0 = success). Thread-safe; concurrent writers of one file
// are not serialised (the last rename wins).
#pragma once

#include <sys/types.h>

#include <string>

namespace vx::platform {

// Reads the whole file. ENOENT when it does not exist.
[[nodiscard]] int readWholeFile(const std::string& path, std::string& content);

[[nodiscard]] int writeFileAtomically(const std::string& path, const std::string& content,
                                      mode_t newFileMode);

// Creates the folder and its missing parents with `mode` (existing ones are
// left as they are).
[[nodiscard]] int makeFolders(const std::string& path, mode_t mode);

// The value of an environment variable when set and not empty, else the
// fallback (XDG base directory rules treat an empty value as unset).
std::string envOr(const char* name, const std::string& fallback);

// $XDG_CONFIG_HOME, defaulting to $HOME/.config.
std::string xdgConfigHome();

}  // namespace vx::platform
