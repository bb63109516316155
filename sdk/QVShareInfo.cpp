/*
 * Fills a share record from a dictionary, clearing earlier values first so that a reused object
 * keeps nothing from the previous share.
 */
#include "sdk/QVShareInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void QVShareInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  name.reset();
  userName.reset();
  url.reset();
  fileType = totalSize = shareType = 0;
  downloadCount = 0;
  hasPassword = false;
  fields::readText(d, "name", name);
  fields::readText(d, "userName", userName);
  fields::readText(d, "url", url);
  fields::readInt64(d, "fileType", fileType);
  fields::readInt64(d, "totalSize", totalSize);
  fields::readInt64(d, "shareType", shareType);
  fields::readUInt64(d, "downloadCount", downloadCount);
  int64_t ms = 0;
  fields::readInt64(d, "createTime", ms);
  // Starting from 0, a missing time gives the epoch; 1999 ms is stored as 1000 ms.
  createTime = dateFromMillis((ms / 1000) * 1000);
  fields::readFlag(d, "hasPassword", hasPassword);
}

}  // namespace vx
