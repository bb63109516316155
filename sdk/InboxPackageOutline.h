// Summary of an inbox package as shown in the inbox list, plus the row
// layout values the list view computes. Registers no keys, so an archive of
// it is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/records/MovariBaseModel.h"
#include "sdk/InboxPersonInfo.h"

namespace vx {

struct QVRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const QVRect&) const = default;
};

class InboxPackageOutline : public MovariBaseModel {
 public:
  int64_t inboxID = 0;
  std::string summary;  // "%lld个文件，%@" of itemCount and getSizeString()
  std::string note;
  int64_t itemCount = 0;
  int64_t totalCount = 0;  // from "fileCount"
  int64_t totalSize = 0;   // bytes
  std::string shortLink;
  int64_t sendTime = 0;
  std::string senderName;
  int64_t senderID = 0;
  std::vector<InboxPersonInfo> receivers;
  int64_t bizStatus = 0;  // from "bizStatue"
  int64_t packageID = 0;
  bool trusted = false;
  int32_t received = 0;
  double requiredHeight = 0;
  double requiredHeightInDetail = 0;
  QVRect nameFrameRect, appendixRect, timestampRect, packageRect, summaryRect, noteFrameRect,
      noteRect, receiverLabelRect;

  // Reads its keys, the receivers, then composes `summary`.
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // totalSize as "%lld B", "%.1f KB", "%.1f MB" or "%.1f GB" (32-bit float).
  std::string getSizeString() const;
  static QVRect frameInDetail(QVRect rect);  // origin x decreased by 3
  QVRect noteFrameRectInDetail() const;      // origin y 5, width 255
  QVRect noteRectInDetail() const;           // origin y 12
  std::string description() const override { return "InboxPackageOutline"; }
};

}  // namespace vx
