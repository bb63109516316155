#include "foundation/store/StoreRows.h"

#include <cctype>

#include "foundation/records/RecordJson.h"

namespace vx::store {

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

template <typename T>
void readInt(const SqlCursor& row, std::string_view name, T& out) {
  int i = row.columnIndex(name);
  if (i >= 0) out = static_cast<T>(row.int64At(i));
}

void readText(const SqlCursor& row, std::string_view name, std::string& out) {
  int i = row.columnIndex(name);
  if (i >= 0) out = row.textAt(i);
}

}  // namespace

QVFileInfo fileFromRow(const SqlCursor& row) {
  QVFileInfo f;
  readInt(row, "file_id", f.fileID);
  readText(row, "name", f.fileName);
  readText(row, "extention", f.fileExt);
  readInt(row, "size", f.fileSize);
  readText(row, "hash_md5", f.fileMD5);
  readInt(row, "version", f.fileVersion);
  readText(row, "abs_path", f.fileAbsPath);
  readInt(row, "directory_id", f.filePID);
  readInt(row, "status", f.fileSyncState);
  readInt(row, "gmt_create", f.fileCreateTime);
  readInt(row, "gmt_modified", f.fileModifyTime);
  return f;
}

QVDirInfo dirFromRow(const SqlCursor& row) {
  QVDirInfo d;
  readInt(row, "directory_id", d.dirID);
  readText(row, "name", d.dirName);
  readText(row, "abs_path", d.dirAbsPath);
  readInt(row, "parent_id", d.dirPID);
  readInt(row, "status", d.dirSyncState);
  readInt(row, "gmt_create", d.dirCreateTime);
  readInt(row, "gmt_modified", d.dirModifyTime);
  return d;
}

int64_t parseDecimal(std::string_view text) { return records::leadingInt64(text); }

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

std::string folderForm(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string fileForm(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string parentDirPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash + 1);
}

}  // namespace vx::store
