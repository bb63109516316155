/*
 * Turns rows of file and folder queries into QVFileInfo and QVDirInfo records, and holds small
 * helpers for LIKE patterns, values kept as text and path forms. FileColumns and DirColumns look
 * the column positions up by name once per cursor; fileFromRow() and dirFromRow() then read every
 * row by position. A query may leave columns out: their position is -1 and the record's field
 * keeps its default.
 */
#include "foundation/store/StoreRows.h"

#include <cctype>

#include "foundation/records/RecordJson.h"

namespace vx::store {

// Puts a backslash before characters LIKE would treat specially: "a_b" becomes "a\_b%". The SQL
// must say ESCAPE '\', as SQLite's LIKE has no escape character by default. An empty prefix gives
// "%", which matches any text.
std::string likePrefixPattern(std::string_view prefix) {
  std::string out;
  out.reserve(prefix.size() + 8);
  for (char c : prefix) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

namespace {

// A missing column leaves `out` alone, but a NULL in a present column sets it to 0.
template <typename T>
void readInt(const SqlCursor& row, int column, T& out) {
  if (column >= 0) out = static_cast<T>(row.int64At(column));
}

void readText(const SqlCursor& row, int column, std::string& out) {
  if (column >= 0) out = row.textAt(column);
}

}  // namespace

// The names must match the query's result columns, "extention" included; another spelling gives -1
// and the field is silently skipped.
FileColumns::FileColumns(const SqlCursor& c)
    : fileID(c.columnIndex("file_id")),
      name(c.columnIndex("name")),
      ext(c.columnIndex("extention")),
      size(c.columnIndex("size")),
      md5(c.columnIndex("hash_md5")),
      version(c.columnIndex("version")),
      absPath(c.columnIndex("abs_path")),
      pid(c.columnIndex("directory_id")),
      status(c.columnIndex("status")),
      created(c.columnIndex("gmt_create")),
      modified(c.columnIndex("gmt_modified")) {}

DirColumns::DirColumns(const SqlCursor& c)
    : dirID(c.columnIndex("directory_id")),
      name(c.columnIndex("name")),
      absPath(c.columnIndex("abs_path")),
      pid(c.columnIndex("parent_id")),
      status(c.columnIndex("status")),
      created(c.columnIndex("gmt_create")),
      modified(c.columnIndex("gmt_modified")) {}

// Covers the same fields fileFromRow() fills and leaves the others in `out` as they are. A column
// added there needs a line here too.
void copyIndexedFileFields(const QVFileInfo& row, QVFileInfo& out) {
  out.fileID = row.fileID;
  out.fileName = row.fileName;
  out.fileExt = row.fileExt;
  out.fileSize = row.fileSize;
  out.fileMD5 = row.fileMD5;
  out.fileVersion = row.fileVersion;
  out.fileAbsPath = row.fileAbsPath;
  out.filePID = row.filePID;
  out.fileSyncState = row.fileSyncState;
  out.fileCreateTime = row.fileCreateTime;
  out.fileModifyTime = row.fileModifyTime;
}

// `c` must have been made from this same query's cursor, since positions differ between queries.
QVFileInfo fileFromRow(const SqlCursor& row, const FileColumns& c) {
  QVFileInfo f;
  readInt(row, c.fileID, f.fileID);
  readText(row, c.name, f.fileName);
  readText(row, c.ext, f.fileExt);
  readInt(row, c.size, f.fileSize);
  readText(row, c.md5, f.fileMD5);
  readInt(row, c.version, f.fileVersion);
  readText(row, c.absPath, f.fileAbsPath);
  readInt(row, c.pid, f.filePID);
  readInt(row, c.status, f.fileSyncState);
  readInt(row, c.created, f.fileCreateTime);
  readInt(row, c.modified, f.fileModifyTime);
  return f;
}

QVDirInfo dirFromRow(const SqlCursor& row, const DirColumns& c) {
  QVDirInfo d;
  readInt(row, c.dirID, d.dirID);
  readText(row, c.name, d.dirName);
  readText(row, c.absPath, d.dirAbsPath);
  readInt(row, c.pid, d.dirPID);
  readInt(row, c.status, d.dirSyncState);
  readInt(row, c.created, d.dirCreateTime);
  readInt(row, c.modified, d.dirModifyTime);
  return d;
}

int64_t parseDecimal(std::string_view text) { return records::leadingInt64(text); }

// True for a first letter Y or T in either case, or for a number whose first digit after sign and
// zeros is 1 to 9. " -01" is true; "0", "0.5", "no" and blank text are false.
bool parseFlag(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  if (c == '+' || c == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

// An empty path becomes "/".
std::string folderForm(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

// Takes off one slash at most, so "/" becomes the empty text.
std::string fileForm(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

// The result ends in "/": "/a/b/" gives "/a/", while "/a" and a bare "a" give "/". Trailing
// slashes go first, or "/a/b/" would be its own parent.
std::string parentDirPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash + 1);
}

}  // namespace vx::store
