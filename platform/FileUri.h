// file:// URIs of local paths, as GTK's bookmarks file and desktop entries
// store them.
//
// fileUriFromPath percent-encodes every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") and "/", so spaces, "%", "#", "?" and
// non-ASCII names survive and a URI never contains a blank (the bookmarks
// file uses the first blank to separate the label). pathFromFileUri decodes
// any valid encoding, also one written by another program. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vx::platform {

// "file://" followed by the encoded absolute path; empty for a relative path.
std::string fileUriFromPath(std::string_view absolutePath);

// The local path of a "file:" URI with an empty or "localhost" host,
// percent-decoded. False (path untouched) for other schemes, remote hosts,
// a bad escape, an encoded NUL or a path that is not absolute.
bool pathFromFileUri(std::string_view uri, std::string& path);

}  // namespace vx::platform
