/*
 * Answers legacy command 4000 by draining the caller's undelivered messages from the store into
 * JSON, so a repeated call returns just what has arrived since.
 */
#include "localservice/MessageCalls.h"

namespace movari::local {

void registerMessageCalls(LegacyEndpoint& legacy, MessageStore& messages) {
  legacy.add(4000, LegacyAccess::SignedIn, [&messages](LegacyCall& call) {
    // Target 0 and the caller's own id both pass.
    if (call.targetID != 0 && call.targetID != call.caller->id) {
      return LegacyResult::fail(kLegacyBadRequest);
    }
    nlohmann::json out = nlohmann::json::array();
    for (const ServiceMessage& m : messages.takePending(call.caller->id)) {
      out.push_back({{"id", m.id}, {"message", m.message}, {"url", m.url}, {"isSSO", m.isSSO}});
    }
    return LegacyResult::ok({{"messages", out}});
  });
}

}  // namespace movari::local
