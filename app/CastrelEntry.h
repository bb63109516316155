// The casting entry of the running application: the casting controller as
// the shell reaches it (menu item, hot key, vexadrive: share links).
//
// A link's user identifiers arrive as text; they are handed on only when
// every one is a positive decimal number that fits 64 bits. A link with any
// other part is refused (kQVInvalidArgument) and nothing is asked of the
// user. status() is the controller's: 0 idle, 1 a desktop share waits for a
// viewer, 2 a cast or a live share is under way.
//
// Threading: main thread only. Ownership: the controller must outlive the
// entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CastingEntry.h"

namespace vx {

class QVCastrel;

class CastrelEntry final : public CastingEntry {
 public:
  explicit CastrelEntry(QVCastrel& castrel) : castrel_(castrel) {}

  [[nodiscard]] int32_t startShareWithUsers(const std::vector<std::string>& userIDs) override;
  void showInputWindow() override;
  int32_t status() const override;

  // The identifiers as numbers; nullopt when any is not a positive decimal
  // number within int64_t (or the list is empty).
  static std::optional<std::vector<int64_t>> numericIDs(const std::vector<std::string>& userIDs);

 private:
  QVCastrel& castrel_;
};

}  // namespace vx
