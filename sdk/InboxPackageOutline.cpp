/*
 * Fills an inbox row from the service's JSON and derives its texts and detail-view rectangles. The
 * setter reads plain fields first, then the receivers, and composes the summary last from the
 * values just read. The rectangle helpers return adjusted copies, so the stored list layout stays
 * unchanged.
 */
#include "sdk/InboxPackageOutline.h"

#include "foundation/base/StringFormat.h"
#include "foundation/records/JsonRead.h"
#include "sdk/RecordFields.h"

namespace vx {

void InboxPackageOutline::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "id", inboxID);
  fields::readText(d, "note", note);
  fields::readInt64(d, "itemCount", itemCount);
  fields::readInt64(d, "fileCount", totalCount);
  fields::readInt64(d, "totalSize", totalSize);
  fields::readText(d, "shortLink", shortLink);
  fields::readInt64(d, "sendTime", sendTime);
  fields::readText(d, "senderName", senderName);
  fields::readInt64(d, "senderId", senderID);
  fields::readInt64(d, "bizStatue", bizStatus);
  fields::readInt64(d, "packageId", packageID);
  fields::readFlag(d, "trusted", trusted);
  fields::readInt32(d, "received", received);
  receivers = modelArrayWithJSONByCustom<InboxPersonInfo>(json::member(d, "receivers"));
  // Must follow the reads of itemCount and totalSize, since both go into the text.
  summary = stringWithFormat("%lld个文件，%@", itemCount, getSizeString());
}

// Each unit starts at its exact power of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB".
// Rounding comes after the unit is chosen, so 1048575 gives "1024.0 KB".
std::string InboxPackageOutline::getSizeString() const {
  if (totalSize < 1024) return stringWithFormat("%lld B", totalSize);
  const float size = static_cast<float>(totalSize);
  if (totalSize < 1048576) return stringWithFormat("%.1f KB", static_cast<double>(size / 1024.0f));
  if (totalSize < 1073741824)
    return stringWithFormat("%.1f MB", static_cast<double>(size / 1048576.0f));
  return stringWithFormat("%.1f GB", static_cast<double>(size / 1073741824.0f));
}

QVRect InboxPackageOutline::frameInDetail(QVRect rect) {
  rect.x -= 3;
  return rect;
}

QVRect InboxPackageOutline::noteFrameRectInDetail() const {
  QVRect r = noteFrameRect;
  r.y = 5;
  r.width = 255;
  return r;
}

QVRect InboxPackageOutline::noteRectInDetail() const {
  QVRect r = noteRect;
  r.y = 12;
  return r;
}

}  // namespace vx
