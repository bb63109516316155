/*
 * Turns the text identifiers of a share link into numbers and forwards the casting requests to the
 * controller. The check is all or nothing, so the controller is not called for a link with one bad
 * part.
 */
#include "app/CastrelEntry.h"

#include <charconv>

#include "casting/QVCastrel.h"
#include "foundation/base/Log.h"
#include "foundation/base/QVErrorCodes.h"

namespace vx {

std::optional<std::vector<int64_t>> CastrelEntry::numericIDs(
    const std::vector<std::string>& userIDs) {
  if (userIDs.empty()) return std::nullopt;
  std::vector<int64_t> ids;
  ids.reserve(userIDs.size());
  for (const auto& text : userIDs) {
    // Digits only: no sign, no spaces, nothing after the number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The digits can still exceed 64 bits: 9223372036854775807 passes, 9223372036854775808 sets
    // ec. Zero is refused here too, while leading zeros are accepted, so "007" gives 7.
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

int32_t CastrelEntry::startShareWithUsers(const std::vector<std::string>& userIDs) {
  const auto ids = numericIDs(userIDs);
  if (!ids) {
    VXLogInfo("share link refused: a user identifier is not a number");
    return kQVInvalidArgument;
  }
  return castrel_.startShareWithUsers(*ids);
}

void CastrelEntry::showInputWindow() { castrel_.showInputWindow(); }

int32_t CastrelEntry::status() const { return static_cast<int32_t>(castrel_.status()); }

}  // namespace vx
