/*
 * Builds a single property table, on the first call to properties(), that pairs four key names
 * with the record's members; being a function-local static, it is shared by later calls from any
 * instance.
 */
#include "sdk/QVUserInfo.h"

namespace vx {

const ModelPropertyTable& QVUserInfo::properties() const {
  static const ModelPropertyTable table = ModelPropertyTableBuilder<QVUserInfo>()
                                              .add("userID", &QVUserInfo::userID)
                                              .add("userName", &QVUserInfo::userName)
                                              .add("currentQuote", &QVUserInfo::currentQuote)
                                              .add("maxQuote", &QVUserInfo::maxQuote)
                                              .build();
  return table;
}

}  // namespace vx
