// Start at login through XDG autostart entries
// ($XDG_CONFIG_HOME/autostart/<name>.desktop), which every freedesktop
// session (GNOME, KDE, Xfce, ...) runs when the user logs in.
//
// The Exec line is written by the freedesktop.org Desktop Entry rules: each
// argument in double quotes with `"`, `` ` ``, `$` and `\` escaped, "%"
// doubled (it starts field codes), and then the key file's string escapes
// applied, so any path (blanks, quotes, "$", backquotes, line breaks) runs as
// itself and never as shell text. Entries are replaced atomically and created
// 0600. Errors are errno values (0 = success). Holds only its folder path.
#pragma once

#include <string>
#include <vector>

namespace vx::platform {

class XdgAutostart {
 public:
  explicit XdgAutostart(std::string folder);

  // $XDG_CONFIG_HOME/autostart (XDG_CONFIG_HOME defaulting to
  // $HOME/.config), read at each call.
  static std::string defaultFolder();

  const std::string& folder() const { return folder_; }

  // The path of the entry `<entryName>.desktop`.
  std::string entryPath(const std::string& entryName) const;

  // Writes (or replaces) the entry that starts `command` (argv[0] an
  // absolute path) at login under the display name. EINVAL for an entry
  // name with "/" or a line break, or an empty/relative command.
  [[nodiscard]] int install(const std::string& entryName, const std::string& displayName,
                            const std::vector<std::string>& command) const;

  // Removes every *.desktop entry of the folder whose Exec program (the first
  // argument) equals `program`; entries that cannot be read or parsed stay.
  [[nodiscard]] int removeEntriesFor(const std::string& program, int& removed) const;

  // The command of an entry's [Desktop Entry] Exec key, unquoted; false when
  // the file has no readable, well-formed Exec line.
  static bool readCommand(const std::string& entryFile, std::vector<std::string>& command);

 private:
  std::string folder_;
};

// The Exec value (before key-file string escaping) for an argument vector.
std::string formatExecArguments(const std::vector<std::string>& argv);
// The reverse of formatExecArguments for an unescaped Exec value; false on an
// unterminated quote or a stray escape. Field codes other than "%%" are kept
// as they are.
bool parseExecArguments(const std::string& value, std::vector<std::string>& argv);

// Key-file string escaping ("\\", "\n", "\t", "\r", "\s" for a leading blank)
// and its reverse.
std::string escapeKeyFileString(const std::string& value);
std::string unescapeKeyFileString(const std::string& value);

}  // namespace vx::platform
