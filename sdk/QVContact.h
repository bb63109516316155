// One person found by the people search.
//
// Filled from the search reply by setFromDictionaryByCustom. Archiving uses
// its own key names; because it registers no `keys`, the generic dictionary
// export of MovariBaseModel yields an empty object.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class QVContact : public MovariBaseModel {
 public:
  int64_t userID = 0;
  int64_t emplId = 0;
  int64_t quenbyId = 0;
  std::string nick;
  std::string userName;
  std::string avatar;
  std::string deptDesc;

  // Reads "userId", "emplId", "quenbyId" (64-bit; missing gives 0), then
  // "nick", "userName", "avatar", "deptDesc" (texts; missing leaves none).
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;

  // Keyed archive: "emplId", "userID", "quenbyId" (numbers), "nick",
  // "userName", "avatar", "deptDesc" (texts), in that order.
  nlohmann::json encodeWithCoder() const;
  static QVContact initWithCoder(const nlohmann::json& archive);

  // "%@ %@" with userName and nick, or userName alone when nick is empty.
  std::string titleForToken() const;

  std::string description() const override { return "QVContact"; }
};

}  // namespace vx
