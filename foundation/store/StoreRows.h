// Helpers shared by the store's operations: row-to-record mapping, the LIKE
// pattern of the path prefix rule, path forms and the settings text readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/store/SqlCursor.h"

namespace vx::store {

// The LIKE pattern (used with ESCAPE '\') that selects the texts beginning
// with `prefix`: "\", "%" and "_" are escaped so that they match only
// themselves; SQLite's LIKE lets A-Z match either case.
std::string likePrefixPattern(std::string_view prefix);

// Where a cursor carries the index columns (-1: not selected). Resolved once
// per cursor so that long listings do not look names up row by row.
struct FileColumns {
  explicit FileColumns(const SqlCursor& cursor);
  int fileID, name, ext, size, md5, version, absPath, pid, status, created, modified;
};
struct DirColumns {
  explicit DirColumns(const SqlCursor& cursor);
  int dirID, name, absPath, pid, status, created, modified;
};

// The row's columns that the cursor carries; others keep their defaults.
// A NULL text reads as the empty text.
QVFileInfo fileFromRow(const SqlCursor& row, const FileColumns& columns);
QVDirInfo dirFromRow(const SqlCursor& row, const DirColumns& columns);
inline QVFileInfo fileFromRow(const SqlCursor& row) { return fileFromRow(row, FileColumns(row)); }
inline QVDirInfo dirFromRow(const SqlCursor& row) { return dirFromRow(row, DirColumns(row)); }

// Copies the fields a file row holds into a caller's record, leaving the
// record's other fields (attributes, keys) as they were.
void copyIndexedFileFields(const QVFileInfo& row, QVFileInfo& out);

// Decimal integer at the start of the text (blanks, sign, digits), 0 when none.
int64_t parseDecimal(std::string_view text);
// True when the text, after blanks, starts with Y, y, T, t or a digit 1-9
// (after an optional sign and leading zeros).
bool parseFlag(std::string_view text);

// The path with exactly one trailing "/" / without a trailing "/".
std::string folderForm(const std::string& path);
std::string fileForm(const std::string& path);
// Parent folder of a path, always with a trailing "/"; a single-component
// path gives "/".
std::string parentDirPath(const std::string& path);

}  // namespace vx::store
