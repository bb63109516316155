// Name and storage usage of the signed-in account. getUserInfo assigns the
// members directly because the service nests this data inside a JSON
// string, so the model deliberately parses nothing itself.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVUserInfo : public MovariBaseModel {
 public:
  int64_t userID = 0;
  std::string userName;      // display name
  int64_t currentQuote = 0;  // used space in bytes
  int64_t maxQuote = 0;      // total space in bytes

  // Reads nothing: the summary comes from a nested JSON text (see
  // MovariAPIClient::getUserInfo).
  void setFromDictionaryByCustom(const nlohmann::json&) override {}
  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "QVUserInfo"; }
};

}  // namespace vx
