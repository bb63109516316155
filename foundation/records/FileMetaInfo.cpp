/*
 * Fills a file record from service JSON or from a keyed archive, and derives the texts shown for
 * it: size, split name and local time. The service keys ("id", "size") differ from the archive
 * keys ("fileID", "fileSize"), so the two readers are not interchangeable.
 */
#include "foundation/records/FileMetaInfo.h"

#include <cstdio>

#include "foundation/records/JsonRead.h"
#include "foundation/records/RecordJson.h"
#include "foundation/records/TextOrder.h"

namespace vx {

void FileMetaInfo::setFromDictionaryByCustom(const nlohmann::json& dict) {
  records::readInteger(dict, "id", fileID);
  records::readText(dict, "fileName", fileName);
  records::readText(dict, "extension", fileExt);
  records::readText(dict, "modifyTime", fileModifyTime);
  records::readInteger(dict, "size", fileSize);
  records::readText(dict, "md5", fileMD5);
  records::readInteger(dict, "version", fileVersion);
}

int FileMetaInfo::compare(const FileMetaInfo& other) const {
  int byName = records::compareCanonicalIgnoringCase(fileName, other.fileName);
  // The extension only breaks a tie between equal names. A result of 0 does not mean the same
  // file, because fileID is not consulted.
  if (byName != 0) return byName;
  return records::compareCanonicalIgnoringCase(fileExt, other.fileExt);
}

std::string FileMetaInfo::getFileSize() const {
  char buf[64];
  // A negative size also lands here and is printed as bytes.
  if (fileSize < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(fileSize));
    return buf;
  }
  // The quotient is computed in single precision, as the size text always was.
  float size = static_cast<float>(fileSize);
  // The unit is chosen from the exact integer before rounding, so 1536 gives "1.5 KB" and 1048575
  // gives "1024.0 KB", not "1.0 MB".
  if (fileSize < 1048576) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(size / 1024.0f));
  } else if (fileSize < 1073741824) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size / 1048576.0f));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f G", static_cast<double>(size / 1073741824.0f));
  }
  return buf;
}

nlohmann::json FileMetaInfo::encode() const {
  return {{"fileID", fileID},          {"fileName", fileName},
          {"fileExt", fileExt},        {"fileModifyTime", fileModifyTime},
          {"fileSize", fileSize},      {"fileMD5", fileMD5},
          {"fileVersion", fileVersion}};
}

FileMetaInfo FileMetaInfo::decode(const nlohmann::json& archive) {
  FileMetaInfo f;
  json::readInt64(archive, "fileID", f.fileID);
  json::readString(archive, "fileName", f.fileName);
  json::readString(archive, "fileExt", f.fileExt);
  json::readString(archive, "fileModifyTime", f.fileModifyTime);
  json::readInt64(archive, "fileSize", f.fileSize);
  json::readString(archive, "fileMD5", f.fileMD5);
  json::readInt64(archive, "fileVersion", f.fileVersion);
  return f;
}

void FileMetaInfo::splitName(const std::string& full, std::string& name, std::string& ext) {
  // A path extension follows the last dot of the last component; a leading
  // dot (".profile") or a trailing one gives none.
  auto slash = full.find_last_of('/');
  // Working on a copy lets `full` and `name` be the same string. Directories are dropped:
  // "a/b.tar.gz" leaves "b.tar.gz", whose last dot at 5 gives "b.tar" and "gz".
  std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
  auto dot = last.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
    name = last;
    ext.clear();
    return;
  }
  name = last.substr(0, dot);
  ext = last.substr(dot + 1);
}

std::string FileMetaInfo::localTimeText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The _r form writes into the caller's struct instead of a shared static one, so threads do not
  // overwrite each other. The text depends on the time zone of the process.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace vx
