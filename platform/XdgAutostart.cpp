/*
 * Writes, reads back and removes the .desktop files that start a program at login. A command
 * passes two layers on its way into the file, quoting of each argument and then key file escaping,
 * and reading undoes them in the opposite order. Removal reads entries back and compares their
 * first argument, so they are found by what they run, not by file name.
 */
#include "platform/XdgAutostart.h"

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

namespace vx::platform {

namespace {

constexpr mode_t kNewFileMode = 0600;

// Trims blanks and tabs around a key or value of a key file line.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Only a blank in first place becomes \s, because readCommand() trims the blanks around a value;
// blanks further in stay as they are.
std::string escapeKeyFileString(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeKeyFileString(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    char n = value[++i];
    switch (n) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:  // unknown escapes pass through unchanged
        out += '\\';
        out += n;
    }
  }
  return out;
}

// Quotes every argument, even one that needs none, so an empty argument survives as a pair of
// quotes. The argument a$b comes out as "a\$b", and install() then doubles the backslash, giving
// "a\\$b" in the file.
std::string formatExecArguments(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Walks the value with two flags: quoted is set between double quotes, inArg once the current
// argument has begun. Quoted and bare pieces that touch are joined, so a"b c"d gives the single
// argument ab cd. argv is written only on success.
bool parseExecArguments(const std::string& value, std::vector<std::string>& argv) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quoted) {
      if (c == '\\') {
        if (i + 1 == value.size()) return false;
        char n = value[++i];
        if (n != '"' && n != '`' && n != '$' && n != '\\') return false;
        current += n;
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      // inArg decides here, not the length of current, so "" yields an empty argument while a run
      // of blanks yields none.
      if (inArg) args.push_back(std::move(current));
      current.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = true;
      inArg = true;
    } else if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      current += '%';
      inArg = true;
      ++i;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (quoted) return false;
  if (inArg) args.push_back(std::move(current));
  argv = std::move(args);
  return true;
}

XdgAutostart::XdgAutostart(std::string folder) : folder_(std::move(folder)) {}

std::string XdgAutostart::defaultFolder() { return xdgConfigHome() + "/autostart"; }

std::string XdgAutostart::entryPath(const std::string& entryName) const {
  return folder_ + "/" + entryName + ".desktop";
}

int XdgAutostart::install(const std::string& entryName, const std::string& displayName,
                          const std::vector<std::string>& command) const {
  if (entryName.empty() || entryName.find_first_of("/\r\n") != std::string::npos) return EINVAL;
  if (command.empty() || command.front().empty() || command.front().front() != '/') return EINVAL;
  std::string content = "[Desktop Entry]\n";
  content += "Type=Application\n";
  content += "Name=" + escapeKeyFileString(displayName) + "\n";
  content += "Exec=" + escapeKeyFileString(formatExecArguments(command)) + "\n";
  content += "Terminal=false\n";
  content += "X-GNOME-Autostart-enabled=true\n";
  return writeFileAtomically(entryPath(entryName), content, kNewFileMode);
}

bool XdgAutostart::readCommand(const std::string& entryFile, std::vector<std::string>& command) {
  std::string content;
  if (readWholeFile(entryFile, content) != 0) return false;
  bool inMainGroup = false;
  size_t start = 0;
  // start passes the size only after the last line, so a file without a final line break still has
  // that line read: for the 3 characters of "a\nb" it goes 0, 2, 4.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches this off, so an Exec key of another group, such as a
      // desktop action, is passed over.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != "Exec") continue;
    std::vector<std::string> argv;
    if (!parseExecArguments(unescapeKeyFileString(trim(line.substr(eq + 1))), argv)) return false;
    // An empty command is refused, so removeEntriesFor() can use command.front() after a true
    // result.
    if (argv.empty()) return false;
    command = std::move(argv);
    return true;
  }
  return false;
}

int XdgAutostart::removeEntriesFor(const std::string& program, int& removed) const {
  removed = 0;
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return errno == ENOENT ? 0 : errno;
  // Paths are gathered first and unlinked after closedir(), so this loop does not change the
  // folder while readdir() walks it.
  std::vector<std::string> victims;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= 8 || !name.ends_with(".desktop")) continue;
    std::string path = folder_ + "/" + name;
    std::vector<std::string> command;
    if (readCommand(path, command) && command.front() == program) victims.push_back(path);
  }
  ::closedir(dir);
  int rc = 0;
  for (const auto& path : victims) {
    // An entry already gone is neither counted nor an error. After another failure the loop goes
    // on and the last such errno is returned, so removed can be above 0 even then.
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      rc = errno;
    }
  }
  return rc;
}

}  // namespace vx::platform
