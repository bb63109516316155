// What the plug-in adds to the folder and file records: a path order that
// ignores case, a file's full name and its size as shown in the popover.
// Pure functions, any thread.
#pragma once

#include <string>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"

namespace vx::mail {

// -1, 0 or 1: the absolute paths compared ignoring case. A folder's path
// ends with "/", so every folder sorts before the folders inside it.
int compare(const QVDirInfo& a, const QVDirInfo& b);
int compare(const QVFileInfo& a, const QVFileInfo& b);
// Sort predicates for the orders above.
inline bool lessByPath(const QVDirInfo& a, const QVDirInfo& b) { return compare(a, b) < 0; }
inline bool lessByPath(const QVFileInfo& a, const QVFileInfo& b) { return compare(a, b) < 0; }

// "name.ext", or the name alone when the record has no extension; a
// present but empty extension keeps its dot ("report.").
std::string getFullName(const QVFileInfo& file);

// The size for display: "%lld B" below 1024, then "%.2f KB", "%.2f MB" and
// "%.2f G" at 1024, 1048576 and 1073741824 bytes; the quotient is worked out
// in single precision. A negative size is shown in bytes.
std::string getFileSize(const QVFileInfo& file);
std::string formatFileSize(int64_t size);

}  // namespace vx::mail
