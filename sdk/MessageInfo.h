// A notice the service pushes to the user (text plus optional link); the
// application turns it into a desktop notification.
#pragma once

#include <string>

#include "foundation/records/MovariBaseModel.h"

namespace vx {

class MessageInfo : public MovariBaseModel {
 public:
  std::string content;  // the notification's text
  bool isSSO = false;
  std::string jumpingURL;  // the link the notification carries

  // Reads "message", "isSSO", "url".
  void setFromDictionaryByCustom(const nlohmann::json& dict) override;
  const ModelPropertyTable& properties() const override;
  std::string description() const override { return "MessageInfo"; }
};

}  // namespace vx
