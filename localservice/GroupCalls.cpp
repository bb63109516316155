/*
 * Serves three team-space commands: listing, leaving and renaming. Leaving and renaming first
 * resolve the space through addressed, then change the store, and push a notice only after the
 * change succeeded, so a refused call notifies nobody. The handlers read call.caller without a
 * null test and rely on being registered as SignedIn.
 */
#include "localservice/GroupCalls.h"

#include "localservice/FamilyText.h"

namespace movari::local {

namespace {

nlohmann::json groupJSON(const TeamSpace& t) {
  return {{"groupUserId", t.id},
          {"userNick", t.name},
          {"userId", t.ownerID},
          {"groupOwnerName", t.ownerName},
          {"gmtModified", localTimeText(t.modifiedMs)}};
}

LegacyResult list(GroupStore& groups, LegacyCall& call) {
  if (call.targetID != 0 && call.targetID != call.caller->id) {
    return LegacyResult::fail(kLegacyBadRequest);
  }
  nlohmann::json out = nlohmann::json::array();
  for (const TeamSpace& t : groups.spacesOf(call.caller->id)) out.push_back(groupJSON(t));
  return LegacyResult::ok({{"groups", out}});
}

// The team space a command addresses: `tuid`, a space the caller belongs to.
std::optional<TeamSpace> addressed(GroupStore& groups, const LegacyCall& call) {
  if (call.targetID == 0 || !groups.isMember(call.targetID, call.caller->id)) return std::nullopt;
  return groups.byID(call.targetID);
}

LegacyResult quit(GroupStore& groups, PushHub& push, LegacyCall& call) {
  const auto space = addressed(groups, call);
  if (!space || space->ownerID == call.caller->id) return LegacyResult::fail(kLegacyBadRequest);
  // False when the membership went away after addressed looked, since the two store calls lock
  // separately; no push is sent then.
  if (!groups.removeMember(space->id, call.caller->id))
    return LegacyResult::fail(kLegacyBadRequest);
  push.publish(call.caller->id, kPushTeamSpaces);
  return LegacyResult::ok();
}

LegacyResult rename(GroupStore& groups, PushHub& push, LegacyCall& call) {
  const auto space = addressed(groups, call);
  if (!space) return LegacyResult::fail(kLegacyBadRequest);
  // The subscript adds a null "groups" when the member is missing, which the is_array test then
  // refuses. The conditional yields a temporary copy, whose life the reference extends.
  const nlohmann::json& list = call.body.is_object() ? call.body["groups"] : nlohmann::json();
  if (!list.is_array() || list.empty() || !list[0].is_object() || !list[0].contains("userNick") ||
      !list[0]["userNick"].is_string()) {
    return LegacyResult::fail(kLegacyBadRequest);
  }
  const std::string name = list[0]["userNick"].get<std::string>();
  if (!groups.rename(space->id, name)) return LegacyResult::fail(kLegacyBadRequest);
  notifyMembers(groups, push, space->id);
  return LegacyResult::ok();
}

}  // namespace

// members returns its own vector, so the store has released its lock before the first publish.
void notifyMembers(const GroupStore& groups, PushHub& push, int64_t spaceID) {
  for (int64_t member : groups.members(spaceID)) push.publish(member, kPushTeamSpaces);
}

// The handlers capture groups and push by reference, so both must outlive the endpoint.
void registerGroupCalls(LegacyEndpoint& legacy, GroupStore& groups, PushHub& push) {
  legacy.add(3000, LegacyAccess::SignedIn,
             [&groups](LegacyCall& call) { return list(groups, call); });
  legacy.add(3200, LegacyAccess::SignedIn,
             [&groups, &push](LegacyCall& call) { return quit(groups, push, call); });
  legacy.add(3400, LegacyAccess::SignedIn,
             [&groups, &push](LegacyCall& call) { return rename(groups, push, call); });
}

}  // namespace movari::local
