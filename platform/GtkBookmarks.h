// The GTK bookmarks file: the places a GTK file manager and the file
// chooser list in their sidebar ($XDG_CONFIG_HOME/gtk-3.0/bookmarks).
//
// Format: one bookmark a line, the URI, then optionally a blank and a label
// (the label may contain blanks). Every edit reads the file, changes only the
// bookmark lines it is asked to, keeps every other line byte for byte (also
// lines it cannot parse) and replaces the file atomically (AtomicFile.h); a
// new file is created 0600. Concurrent edits by other programs between our
// read and our rename are lost, as with GTK itself. Errors are errno values.
// Thread-safe for distinct instances; one instance holds only its path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::platform {

class GtkBookmarks {
 public:
  struct Bookmark {
    std::string uri;
    std::string label;  // empty when the line has none
  };

  explicit GtkBookmarks(std::string filePath);

  // $XDG_CONFIG_HOME/gtk-3.0/bookmarks (XDG_CONFIG_HOME defaulting to
  // $HOME/.config), read at each call.
  static std::string defaultFilePath();

  const std::string& filePath() const { return path_; }

  // The bookmarks in file order; a missing file gives an empty list and 0.
  [[nodiscard]] int list(std::vector<Bookmark>& bookmarks) const;

  // Removes every bookmark whose URI satisfies `matches`; `removed` counts
  // them. The file is not rewritten when nothing matches.
  [[nodiscard]] int removeIf(const std::function<bool(const std::string& uri)>& matches,
                             int& removed);

  // Puts a bookmark first. Line breaks in the label become blanks so a label
  // can never add a line; an empty label writes the URI alone. EINVAL for an
  // empty URI or one containing a blank or a line break.
  [[nodiscard]] int prepend(const std::string& uri, const std::string& label);

 private:
  std::string path_;
};

}  // namespace vx::platform
