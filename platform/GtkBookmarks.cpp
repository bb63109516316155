/*
 * Reads and edits a bookmarks file as a list of raw lines. Each call reads the file anew, so
 * nothing is cached between calls. The edits work on the unparsed lines and write them all back in
 * one atomic replacement, while parsing only decides which lines are bookmarks. Failures to read
 * end an edit before anything is written.
 */
#include "platform/GtkBookmarks.h"

#include <errno.h>

#include "platform/AtomicFile.h"

namespace vx::platform {

namespace {

constexpr mode_t kNewFileMode = 0600;

// The file split into lines without their "\n"; `endsWithNewline` tells
// whether the last line had one (so a rewrite keeps the file's ending).
struct Lines {
  std::vector<std::string> lines;
  bool endsWithNewline = true;
};

// "a\nb" gives two lines and endsWithNewline false, "a\n" one line and true. A missing file counts
// as an empty one, which lets prepend create it; any other error is passed on.
int readLines(const std::string& path, Lines& out) {
  std::string content;
  int rc = readWholeFile(path, content);
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      out.lines.push_back(content.substr(start));
      out.endsWithNewline = false;
      break;
    }
    out.lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}

int writeLines(const std::string& path, const Lines& in) {
  std::string content;
  for (size_t i = 0; i < in.lines.size(); ++i) {
    content += in.lines[i];
    // Lines between others always get their newline; only the last one depends on how the file
    // ended.
    if (i + 1 < in.lines.size() || in.endsWithNewline) content += '\n';
  }
  return writeFileAtomically(path, content, kNewFileMode);
}

// A bookmark line: the URI up to the first blank, the label after it. Blank
// lines and comment-like lines are no bookmarks.
bool parseLine(const std::string& line, GtkBookmarks::Bookmark& b) {
  if (line.empty() || line.front() == ' ' || line.front() == '#') return false;
  size_t blank = line.find(' ');
  b.uri = line.substr(0, blank);
  b.label = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  return true;
}

}  // namespace

GtkBookmarks::GtkBookmarks(std::string filePath) : path_(std::move(filePath)) {}

std::string GtkBookmarks::defaultFilePath() { return xdgConfigHome() + "/gtk-3.0/bookmarks"; }

int GtkBookmarks::list(std::vector<Bookmark>& bookmarks) const {
  Lines lines;
  int rc = readLines(path_, lines);
  if (rc != 0) return rc;
  // Cleared only after a successful read, so on an error the caller's list stays as it was.
  bookmarks.clear();
  for (const auto& line : lines.lines) {
    Bookmark b;
    if (parseLine(line, b)) bookmarks.push_back(std::move(b));
  }
  return 0;
}

int GtkBookmarks::removeIf(const std::function<bool(const std::string& uri)>& matches,
                           int& removed) {
  removed = 0;
  Lines lines;
  int rc = readLines(path_, lines);
  if (rc != 0) return rc;
  Lines kept;
  kept.endsWithNewline = lines.endsWithNewline;
  for (auto& line : lines.lines) {
    Bookmark b;
    // `matches` is asked only about lines that parse; the others fall through and are kept.
    if (parseLine(line, b) && matches(b.uri)) {
      ++removed;
      continue;
    }
    kept.lines.push_back(std::move(line));
  }
  if (removed == 0) return 0;
  if (kept.lines.empty()) kept.endsWithNewline = true;
  return writeLines(path_, kept);
}

int GtkBookmarks::prepend(const std::string& uri, const std::string& label) {
  // A blank inside the URI would be read back by parseLine as the start of the label, and a line
  // break would split the entry in two.
  if (uri.empty() || uri.find_first_of(" \t\r\n") != std::string::npos) return EINVAL;
  Lines lines;
  int rc = readLines(path_, lines);
  if (rc != 0) return rc;
  std::string line = uri;
  if (!label.empty()) {
    std::string clean = label;
    for (char& c : clean) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    line += ' ' + clean;
  }
  if (lines.lines.empty()) lines.endsWithNewline = true;
  lines.lines.insert(lines.lines.begin(), std::move(line));
  return writeLines(path_, lines);
}

}  // namespace vx::platform
