// Message command of the legacy endpoint.
//
//   4000  the caller's new messages (`tuid` the caller, no form field):
//         {"messages": [{"id", "message", "url", "isSSO"}]}, oldest first; each
//         message is handed out once.
// A planted message (LocalService::addMessage) pushes a type-1 item to the
// account's channel.
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/MessageStore.h"

namespace movari::local {

void registerMessageCalls(LegacyEndpoint& legacy, MessageStore& messages);

}  // namespace movari::local
