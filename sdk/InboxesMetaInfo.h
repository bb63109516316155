// The counters of the inbox list; filled field by field by the inbox listing
// call (from the reply's "count" and "unread"), no reader of its own.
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
