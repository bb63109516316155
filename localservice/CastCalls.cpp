/*
 * Translates screen-cast requests into CastStore operations and their outcome into JSON replies
 * and push items. The legacy command parses the cast JSON, runs one action, publishes the events
 * the store collected, and then reads the cast again for the reply. The two OpenAPI calls deal
 * with desktop streams, which the store keeps apart from casts. Session events take their own
 * path: castEventContent() writes their text and publishCastEvents() picks the channel.
 */
#include "localservice/CastCalls.h"

#include "localservice/FamilyText.h"

namespace movari::local {

namespace {

// Accepts integers as well as strings, so "demoId": 7 and "demoId": "7" read the same. A missing
// key and other types, such as null, booleans or fractions, give an empty text.
std::string textOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return {};
}

nlohmann::json sessionJSON(const CastSession& s) {
  return {{"demoId", std::to_string(s.demoId)},
          {"sessionId", s.sessionId},
          {"listenId", s.listenId},
          {"sessionCreated", localTimeText(s.createdMs)},
          {"gmtModified", localTimeText(s.modifiedMs)}};
}

// `action` and `listenId` echo the request and are not part of the cast; an empty listenId leaves
// the member out.
nlohmann::json castJSON(const Cast& c, const std::string& action, const std::string& listenId) {
  nlohmann::json sessions = nlohmann::json::array();
  for (const CastSession& s : c.sessions) sessions.push_back(sessionJSON(s));
  nlohmann::json j = {{"action", action},
                      {"demoId", std::to_string(c.id)},
                      {"demoOwner", c.owner},
                      {"demoType", c.demoType},
                      {"desktopInfo", c.desktopInfo},
                      {"demoStatus", c.status},
                      {"demoSessions", sessions},
                      {"demoCreated", localTimeText(c.createdMs)},
                      {"gmtModified", localTimeText(c.modifiedMs)}};
  if (!listenId.empty()) j["listenId"] = listenId;
  return j;
}

// Cast errors travel as "resultCode" inside a successful legacy reply. Without a cast the reply
// has no "demo" member.
LegacyResult castResult(int code, const std::optional<Cast>& cast, const std::string& action,
                        const std::string& listenId) {
  nlohmann::json body = {{"resultCode", code}};
  if (cast) body["demo"] = castJSON(*cast, action, listenId);
  return LegacyResult::ok(body);
}

LegacyResult demoService(ServiceContext& context, CastStore& casts, PushHub& push,
                         LegacyCall& call) {
  const int64_t caller = call.caller->id;
  // A target of 0 counts as unset; otherwise it must be the caller. This is the one refusal sent
  // as a legacy failure and not through castResult().
  if (call.targetID != 0 && call.targetID != caller) return LegacyResult::fail(kLegacyBadRequest);
  auto field = call.request.form.find("demo");
  // Parsing with exceptions off gives a discarded value for malformed text. That and the null for
  // a missing field both fail the is_object() test below.
  const nlohmann::json demo = field == call.request.form.end()
                                  ? nlohmann::json()
                                  : nlohmann::json::parse(field->second, nullptr, false);
  if (!demo.is_object()) return castResult(kCastBadRequest, std::nullopt, {}, {});
  const std::string action = textOf(demo, "action");
  const int64_t now = context.clock.nowMs();

  // Handled ahead of the demoId check, since a cast that does not exist yet has no identifier to
  // send.
  if (action == "createDemo") {
    const auto owner = parseInt64(textOf(demo, "demoOwner"));
    if (owner && *owner != caller) return castResult(kCastBadRequest, std::nullopt, action, {});
    const int64_t id =
        casts.create(caller, textOf(demo, "demoType"), textOf(demo, "desktopInfo"), now);
    return castResult(kCastOK, casts.byID(id), action, {});
  }

  const auto castId = parseInt64(textOf(demo, "demoId"));
  if (!castId) return castResult(kCastBadRequest, std::nullopt, action, {});
  std::vector<CastEvent> events;
  // Stays in place for an action that matches no branch below, so unknown actions answer a bad
  // request.
  int code = kCastBadRequest;
  const std::string listenId = textOf(demo, "listenId");
  if (action == "connectDemoListen" || action == "occupyDemoSession") {
    // An empty listenId is answered as no such screen before the cast is even looked up.
    code = listenId.empty() ? kCastNoScreen
                            : casts.connect(caller, *castId, listenId,
                                            action == "occupyDemoSession", now, events);
  } else if (action == "closeDemo") {
    code = casts.close(caller, *castId, now, events);
  }
  // Has to run after the store call has returned, because publishing calls byID(), which takes the
  // store's lock itself.
  publishCastEvents(casts, push, events);
  // Read again so that the reply shows the state after the action. This also happens when the
  // action failed, so the owner is compared here to keep another account's cast out of the reply.
  std::optional<Cast> cast = casts.byID(*castId);
  if (cast && cast->owner != caller) cast.reset();
  return castResult(code, cast, action, listenId);
}

OpenAPIResult invite(ServiceContext& context, CastStore& casts, OpenAPICall& call) {
  const auto streamId = call.field("streamId");
  const auto hid = call.field("hid");
  if (!streamId || streamId->empty() || !hid) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing parameter");
  }
  const auto ids = parseIDList(*hid, '|');
  if (!ids) return OpenAPIResult::fail(kCodeInvalidParam, "bad hid");
  // Every account is checked before anything is stored, so a single unknown identifier means no
  // offer at all.
  for (int64_t id : *ids) {
    if (!context.accounts.byID(id)) return OpenAPIResult::fail(kCodeUserNotFound, "no such user");
  }
  casts.offer(call.caller->id, *streamId, *ids, context.clock.nowMs());
  return OpenAPIResult::ok();
}

OpenAPIResult detail(CastStore& casts, OpenAPICall& call) {
  const auto streamId = call.field("streamId");
  if (!streamId || streamId->empty()) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing streamId");
  }
  // The lookup includes the owner, so a stream offered by someone else gets the same answer as an
  // unknown one.
  const auto share = casts.share(call.caller->id, *streamId);
  if (!share) return OpenAPIResult::fail(kCodeSourceNotFound, "no such stream");
  return OpenAPIResult::ok({{"streamId", share->streamId},
                            {"status", share->status},
                            {"startTime", localTimeText(share->startMs)}});
}

}  // namespace

// The cast supplies the general members, the event the session ones; "gmtModified" is thus the
// session's time and not the cast's.
std::string castEventContent(const Cast& cast, const CastEvent& event) {
  // nlohmann's objects keep their members in name order, as the service's
  // writer does; "desktopInfo" is then directly followed by "fileId".
  nlohmann::json j = {{"action", event.action},
                      {"demoId", std::to_string(cast.id)},
                      {"demoOwner", cast.owner},
                      {"demoType", cast.demoType},
                      {"desktopInfo", cast.desktopInfo},
                      {"demoStatus", cast.status},
                      {"demoCreated", cast.createdMs},
                      {"gmtModified", event.session.modifiedMs},
                      {"sessionId", event.session.sessionId},
                      {"listenId", event.session.listenId},
                      {"fileId", 0},
                      {"fileVersion", 0},
                      {"spaceId", 0}};
  // Invalid UTF-8 in a member becomes the replacement character; with the default handler dump()
  // would throw.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Quotes inside a JSON string are written escaped, so this sequence can only match where the
  // "desktopInfo" value ends. A value ending in 'abc'} comes out ending in 'abc"}, with the length
  // unchanged. If the value does not end in a single quote and a brace, the text stays as it is.
  const std::string written = "'}\",\"fileId";
  if (auto at = text.find(written); at != std::string::npos) text[at] = '"';
  return text;
}

// Looks up the cast for each event, since taking over a screen yields events of two casts. The
// text shows the cast as it is now: the session events of a closed cast already carry the status
// "closed". An event whose cast is not found is skipped.
void publishCastEvents(const CastStore& casts, PushHub& push,
                       const std::vector<CastEvent>& events) {
  for (const CastEvent& e : events) {
    if (auto cast = casts.byID(e.castId)) {
      // Cast 5, for example, publishes on channel 1000000005.
      push.publish(e.castId + kCastListenerOffset, kPushCastEvent, castEventContent(*cast, e));
    }
  }
}

// The handlers hold references to the context, the store and the hub, so all three must outlive
// both endpoints.
void registerCastCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context,
                       CastStore& casts, PushHub& push) {
  legacy.add(14000, LegacyAccess::SignedIn, [&context, &casts, &push](LegacyCall& call) {
    return demoService(context, casts, push, call);
  });
  api.add("/share/InviteDemo.do", OpenAPIAccess::Token,
          [&context, &casts](OpenAPICall& call) { return invite(context, casts, call); });
  api.add("/share/demoDetail.do", OpenAPIAccess::Token,
          [&casts](OpenAPICall& call) { return detail(casts, call); });
}

}  // namespace movari::local
