// Team-space commands of the legacy endpoint.
//
//   3000  the caller's team spaces (`tuid` the caller): {"groups": [{"groupUserId",
//         "userNick", "userId" (owner), "groupOwnerName", "gmtModified" (local
//         time text)}]}, by identifier.
//   3200  leave the `tuid` team space (no form field); the owner cannot
//         leave (`e` 1). The leaver's channel gets a type-4 push item.
//   3400  rename the `tuid` team space: `c` = {"groups": [{"userNick": name}]};
//         an empty or missing name is `e` 1. Every member's channel gets a
//         type-4 item.
// A `tuid` naming a space the caller is no member of is `e` 1 (the envelope
// check of the endpoint).
#pragma once

#include "localservice/GroupStore.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/PushHub.h"

namespace movari::local {

void registerGroupCalls(LegacyEndpoint& legacy, GroupStore& groups, PushHub& push);

// Pushes a team-space list change (type 4) to every member of the space.
void notifyMembers(const GroupStore& groups, PushHub& push, int64_t spaceID);

}  // namespace movari::local
