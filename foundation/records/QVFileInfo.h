// The client's working description of a file. The same type travels from
// service listings, the local scan and the store's file index into the sync
// tasks, so all of them agree on one set of fields.
//
// Strings use "" for "not known". Not thread-safe: fill it on one thread,
// then pass it along by value or move.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/base/DiskIdentity.h"
#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVFileInfo : public MovariBaseModel {
 public:
  int64_t fileID = 0;    // the service's identifier; 0 none, negative temporary
  int64_t filePID = 0;   // the folder holding the file
  std::string fileName;  // name without the extension and its dot
  std::string fileExt;   // extension without the dot
  // The record carries an extension, even an empty one (the service's
  // "extension" was a text): "report." has fileName "report" and a present,
  // empty extension; "report" has none. Only names shown to the user tell
  // them apart (fileDisplayName).
  bool fileExtPresent = false;
  int64_t fileCreateTime = 0;  // milliseconds since 1970
  int64_t fileModifyTime = 0;  // milliseconds since 1970
  std::string fileAbsPath;
  std::string fileRefAbsPath;  // where a symlinked file's content lies
  int64_t fileSize = 0;
  std::string fileMD5;  // 32 hexadecimal digits
  int64_t fileVersion = 0;
  int32_t fileSyncState = 0;
  uint64_t fileAttribute = 0;  // POSIX permission bits; 0 = none recorded
  // Which file on disk the local scan read (for a link, the file it leads
  // to): an upload sends only that file. Nothing known when the record does
  // not come from a scan. Held in memory only, never stored or sent.
  DiskIdentity fileIdentity;

  // Reads "id", "dirId", "fileName", "md5", "extension", "version", "size"
  // and "fileAttribute" (a JSON number only).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // -1, 0 or 1: the paths in canonical Unicode order, case-sensitive.
  int compare(const QVFileInfo& other) const;
  // -1, 0 or 1 by identifier.
  int compareByID(const QVFileInfo& other) const;
  // The record's copy as the sync tasks take it: every field but
  // fileAttribute, which stays 0.
  QVFileInfo copy() const;
  // `cacheDir` (ending in "/") followed by the MD5, in lower-case hex, of the
  // lower-cased path followed by the file's MD5.
  std::string getCachePath(const std::string& cacheDir) const;
};

// The file's full local name: fileName, then "." and fileExt when the
// record has an extension.
std::string fileFullName(const QVFileInfo& file);
// The file's name as shown: fileName, then "." and fileExt when an
// extension is present, even an empty one ("report.").
std::string fileDisplayName(const QVFileInfo& file);

}  // namespace vx
