/*
 * Maps a pushed notice in two ways: the setter reads the service's keys, while the property table
 * lists the fields under their member names, so "message" and "url" correspond to "content" and
 * "jumpingURL" there.
 */
#include "sdk/MessageInfo.h"

#include "sdk/RecordFields.h"

namespace vx {

void MessageInfo::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readText(d, "message", content);
  fields::readFlag(d, "isSSO", isSSO);
  fields::readText(d, "url", jumpingURL);
}

const ModelPropertyTable& MessageInfo::properties() const {
  // Built on the first call and shared by all instances, so the returned reference stays valid.
  static const ModelPropertyTable table = ModelPropertyTableBuilder<MessageInfo>()
                                              .add("content", &MessageInfo::content)
                                              .add("isSSO", &MessageInfo::isSSO)
                                              .add("jumpingURL", &MessageInfo::jumpingURL)
                                              .build();
  return table;
}

}  // namespace vx
