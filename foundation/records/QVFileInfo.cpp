/*
 * Fills a file record from a reply, orders and copies records, and derives names from them. The
 * fill leaves fileAbsPath alone, so path comparison and cache naming need a caller to set it
 * first. Whether an extension was present is tracked apart from its text, which matters only for
 * the displayed name.
 */
#include "foundation/records/QVFileInfo.h"

#include "foundation/records/JsonRead.h"
#include "foundation/records/RecordJson.h"
#include "foundation/records/TextOrder.h"

namespace vx {

void QVFileInfo::setFromDictionaryByCustom(const nlohmann::json& dict) {
  records::readInteger(dict, "id", fileID);
  records::readInteger(dict, "dirId", filePID);
  records::readText(dict, "fileName", fileName);
  records::readText(dict, "md5", fileMD5);
  // An empty "extension" text still raises the flag; a missing one leaves it as it was.
  if (records::readText(dict, "extension", fileExt)) fileExtPresent = true;
  records::readInteger(dict, "version", fileVersion);
  records::readInteger(dict, "size", fileSize);
  // The permission bits arrive as a JSON number; a text there is ignored.
  if (json::member(dict, "fileAttribute").is_number()) {
    // Read through a signed temporary, so fileAttribute changes only when the read succeeds.
    int64_t bits = 0;
    if (json::readInt64(dict, "fileAttribute", bits)) fileAttribute = static_cast<uint64_t>(bits);
  }
}

int QVFileInfo::compare(const QVFileInfo& other) const {
  return records::compareCanonical(fileAbsPath, other.fileAbsPath);
}

int QVFileInfo::compareByID(const QVFileInfo& other) const {
  return fileID < other.fileID ? -1 : (fileID > other.fileID ? 1 : 0);
}

QVFileInfo QVFileInfo::copy() const {
  QVFileInfo c;
  c.fileID = fileID;
  c.filePID = filePID;
  c.fileName = fileName;
  c.fileMD5 = fileMD5;
  c.fileExt = fileExt;
  c.fileExtPresent = fileExtPresent;
  c.fileVersion = fileVersion;
  c.fileSize = fileSize;
  c.fileAbsPath = fileAbsPath;
  c.fileRefAbsPath = fileRefAbsPath;
  c.fileSyncState = fileSyncState;
  c.fileCreateTime = fileCreateTime;
  c.fileModifyTime = fileModifyTime;
  c.fileIdentity = fileIdentity;
  return c;
}

// Paths differing only in case share a cache name for equal content, while a new fileMD5 gives a
// new name.
std::string QVFileInfo::getCachePath(const std::string& cacheDir) const {
  return cacheDir + records::md5Hex(records::lowercased(fileAbsPath) + fileMD5);
}

std::string fileFullName(const QVFileInfo& file) {
  if (file.fileExt.empty()) return file.fileName;
  return file.fileName + "." + file.fileExt;
}

// With fileName "report" and a present but empty extension this gives "report.", where
// fileFullName gives "report".
std::string fileDisplayName(const QVFileInfo& file) {
  if (file.fileExt.empty() && !file.fileExtPresent) return file.fileName;
  return file.fileName + "." + file.fileExt;
}

}  // namespace vx
