// Totals that come with an inbox listing: how many packages there are and
// how many are unread. The listing call copies "count" and "unread" into it,
// so it reads no JSON itself.
#pragma once

#include <cstdint>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class InboxesMetaInfo : public MovariBaseModel {
 public:
  uint64_t totalCount = 0;
  uint64_t unreadCount = 0;

  void setFromDictionaryByCustom(const nlohmann::json&) override {}
  std::string description() const override { return "InboxesMetaInfo"; }
};

}  // namespace vx
