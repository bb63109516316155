// Screen-cast calls.
//
// Legacy command 14000 (`tuid` the caller): form field `demo` holds the cast
// as JSON text; its "action" says what to do:
//   "createDemo"         a new cast of the caller ("demoOwner" must be the
//                        caller; "demoType", "desktopInfo" kept)
//   "connectDemoListen"  connect the screen "listenId" to the cast "demoId"
//   "occupyDemoSession"  the same, taking the screen from another cast
//   "closeDemo"          close the cast and its viewer sessions
// Reply: {"resultCode": code, "demo": the cast after the action}, code 60 on
// success, else 20013 (bad request), 40000 (no such cast of the caller),
// 40001 (closed), 40003 (no such screen), 40007 (screen already on this
// cast), 40008 (screen on another cast), 40009 (screen expired). Dates in
// "demo" are local time texts "yyyy-MM-dd HH:mm:ss", "demoId" is text.
// Session changes go to the cast's push channel (cast identifier plus
// 1,000,000,000) as type-256 items; see castEventContent().
//
// OpenAPI on "/share/" (access_token required):
//   InviteDemo.do  `streamId`, `hid` (account identifiers joined by "|"):
//                  offers the caller's desktop stream; 20012 when a field is
//                  missing, 20013 when `hid` is no identifier list, 20119 when
//                  an identifier names no account.
//   demoDetail.do  `streamId`: {"streamId", "status" (1 once a viewer
//                  connected, else 0), "startTime" (local time text)}; 20111
//                  when the caller offered no such stream.
#pragma once

#include "localservice/CastStore.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/PushHub.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

inline constexpr int kCodeUserNotFound = 20119;

void registerCastCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context,
                       CastStore& casts, PushHub& push);

// The text of a cast event as the service sends it in "content": the cast
// as JSON with its members in name order, "demoCreated" and "gmtModified" in
// milliseconds, and the service's known quirk that the stream's closing
// quote in "desktopInfo" comes out as a double quote right before "fileId"
// (the client repairs exactly that).
std::string castEventContent(const Cast& cast, const CastEvent& event);

// Announces the events on their casts' push channels.
void publishCastEvents(const CastStore& casts, PushHub& push, const std::vector<CastEvent>& events);

}  // namespace movari::local
