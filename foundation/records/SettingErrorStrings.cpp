/*
 * Maps three result codes to fixed texts; any other code, 0 included, is formatted into the
 * fallback text's %d.
 */
#include "foundation/records/SettingErrorStrings.h"

#include "foundation/base/StringFormat.h"

namespace vx {

std::string getErrorString(int32_t code) {
  switch (code) {
    case -29:
      return kComputerNameMismatchString;
    case -73:
      return kAPILoginRequiredString;
    case -102:
      return kAPIRefreshTokenFailedString;
    default:
      return stringWithFormat(kUnhandleErrorString, code);
  }
}

}  // namespace vx
