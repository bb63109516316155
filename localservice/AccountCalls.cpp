/*
 * Answers account requests on two endpoints: token validation, account summary and quota as
 * numbered legacy commands, and user info, feature password and feature switch as OpenAPI paths.
 * The handlers are free functions that keep no state; they take the caller from the call, read or
 * write through the stores in ServiceContext, and build a JSON or header reply.
 * registerAccountCalls binds them to their numbers and paths, and has to run before the endpoints
 * can dispatch to them.
 */
#include "localservice/AccountCalls.h"

#include <algorithm>

#include "localservice/Crypto.h"
#include "localservice/FileStore.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

nlohmann::json personalQuota(const Account& a) {
  return {{"type", 1},
          {"id", a.id},
          {"name", a.displayName},
          {"maxQuota", a.maxQuota},
          {"currentQuota", a.currentQuota},
          {"recyleQuota", a.recycleQuota},
          {"maxGroupQuota", 0},
          {"currentGroupQuota", 0}};
}

// The form field wins whenever it is present, even if empty; the header is read only when the
// field is absent. Every state other than Valid gets the same error, so the client cannot tell an
// expired token from an unknown one.
LegacyResult validateToken(ServiceContext& context, LegacyCall& call) {
  auto field = call.request.form.find("accessToken");
  const std::string token =
      field != call.request.form.end() ? field->second : call.request.header("accessToken");
  const TokenCheck check = context.tokens.check(token, TokenKind::Access);
  if (check.state != TokenState::Valid) return LegacyResult::fail(kLegacyBadRequest);
  LegacyResult r;
  r.headers.emplace_back("tuid", std::to_string(check.accountID));
  return r;
}

LegacyResult summary(LegacyCall& call) {
  const Account& a = *call.caller;
  const nlohmann::json msg = {{"id", a.id},
                              {"features", a.displayName},
                              {"currentQuota", a.currentQuota},
                              {"maxQuota", a.maxQuota}};
  // The inner object is dumped first, so the client receives `msg` as a string and has to parse it
  // a second time.
  return LegacyResult::ok({{"msg", msg.dump()}});
}

// Without `specify` the target is ignored and all entries are listed. With it, caller 7 and target
// 0 give space 7, so the personal entry is kept; target 12 drops the personal entry and keeps only
// a team space with id 12. If the caller has no such space, the reply is still a success with an
// empty list.
LegacyResult quota(ServiceContext& context, LegacyCall& call) {
  const bool onlyTarget = call.request.header("specify") == "true";
  const int64_t space = call.targetID != 0 ? call.targetID : call.caller->id;
  nlohmann::json capacity = nlohmann::json::array();
  if (!onlyTarget || space == call.caller->id) {
    // The account is read again by id, so the figures come from the store at this moment and not
    // from the caller record in the call. If the row is gone, the personal entry is left out.
    if (auto fresh = context.accounts.byID(call.caller->id)) {
      capacity.push_back(personalQuota(*fresh));
    }
  }
  // Team spaces: their quota lives in the file store (KB, like the account's).
  if (context.files) {
    for (const SpaceRecord& s : context.files->spacesOf(call.caller->id)) {
      if (s.kind != SpaceKind::Team || (onlyTarget && s.id != space)) continue;
      const auto q = context.files->quota(s.id);
      // A space without a quota record is skipped; the remaining spaces are still reported.
      if (!q) continue;
      capacity.push_back({{"type", 2},
                          {"id", s.id},
                          {"name", s.name},
                          {"maxQuota", q->maxKB},
                          {"currentQuota", q->currentKB},
                          {"recyleQuota", 0},
                          {"maxGroupQuota", q->maxKB},
                          {"currentGroupQuota", q->currentKB}});
    }
  }
  return LegacyResult::ok({{"capacity", capacity}});
}

nlohmann::json pluginJSON(const Plugin& p) {
  nlohmann::json j = {{"pluginName", p.pluginName},
                      {"spaceId", p.spaceID},
                      {"pluginType", p.pluginType},
                      {"status", p.status}};
  // The key is left out when there are no settings. Otherwise the stored text goes out as a
  // string, not as a nested object.
  if (!p.features.empty()) j["features"] = p.features;
  return j;
}

OpenAPIResult userInfo(ServiceContext& context, OpenAPICall& call) {
  nlohmann::json plugins = nlohmann::json::array();
  for (const Plugin& p : context.accounts.plugins(call.caller->id)) {
    plugins.push_back(pluginJSON(p));
  }
  return OpenAPIResult::ok(
      {{"id", call.caller->id}, {"name", call.caller->displayName}, {"plugin", plugins}});
}

OpenAPIResult pluginPassword(ServiceContext& context, OpenAPICall& call) {
  const auto dataType = call.field("dataType");
  if (!dataType) return OpenAPIResult::fail(kCodeMissingParam, "missing dataType");
  const auto type = parseInt64(*dataType);
  if (!type) return OpenAPIResult::fail(kCodeInvalidParam, "bad dataType");
  const auto plugin = context.accounts.plugin(call.caller->id, static_cast<int32_t>(*type));
  if (!plugin) return OpenAPIResult::fail(kCodeSourceNotFound, "no such feature");
  // With exceptions turned off, text that does not parse becomes a discarded value, for which
  // is_object is false. Empty or malformed settings therefore end in the same "no password set"
  // answer as a missing password.
  const auto features = nlohmann::json::parse(plugin->features, nullptr, false);
  if (!features.is_object() || !features.contains("password") ||
      !features["password"].is_string()) {
    return OpenAPIResult::fail(kCodeSourceNotFound, "no password set");
  }
  // The transport form the client reverses: Base64 of the UTF-8 bytes, the
  // characters in reverse order.
  std::string value = crypto::base64Encode(features["password"].get<std::string>());
  // For the password "a" the Base64 text "YQ==" becomes "==QY": the padding moves to the front, so
  // a reader must reverse before decoding.
  std::reverse(value.begin(), value.end());
  return OpenAPIResult::ok({{"value", value}});
}

OpenAPIResult switchPlugin(ServiceContext& context, OpenAPICall& call) {
  const auto open = call.field("open");
  const auto pluginType = call.field("pluginType");
  if (!open || !pluginType) return OpenAPIResult::fail(kCodeMissingParam, "missing parameter");
  const auto type = parseInt64(*pluginType);
  if (!type || (*open != "1" && *open != "0")) {
    return OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
  }
  const std::string feature = call.field("feature").value_or(std::string());
  // Absent, empty and "null" all mean that no settings were sent, and setPlugin then keeps the
  // stored ones. Anything else must be a JSON object, since pluginPassword looks up a key in it;
  // an array such as "[]" is refused before anything is written.
  if (!feature.empty() && feature != "null") {
    const auto parsed = nlohmann::json::parse(feature, nullptr, false);
    if (!parsed.is_object()) return OpenAPIResult::fail(kCodeInvalidParam, "bad feature");
  }
  if (!context.accounts.setPlugin(call.caller->id, static_cast<int32_t>(*type), *open == "1",
                                  feature)) {
    return OpenAPIResult::fail(kCodeSystemError, "store failed", 500);
  }
  return OpenAPIResult::ok();
}

}  // namespace

// The handlers capture the context by reference, so it has to outlive both endpoints.
void registerAccountCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context) {
  legacy.add(
      5, LegacyAccess::Anyone,
      [&context](LegacyCall& call) { return validateToken(context, call); }, false);
  legacy.add(1600, LegacyAccess::SignedIn, [](LegacyCall& call) { return summary(call); });
  legacy.add(1800, LegacyAccess::SignedIn,
             [&context](LegacyCall& call) { return quota(context, call); });
  api.add("/api/user/info", OpenAPIAccess::Token,
          [&context](OpenAPICall& call) { return userInfo(context, call); });
  api.add("/api/user/getPluginInfo", OpenAPIAccess::Token,
          [&context](OpenAPICall& call) { return pluginPassword(context, call); });
  api.add("/api/user/plugin", OpenAPIAccess::Token,
          [&context](OpenAPICall& call) { return switchPlugin(context, call); });
}

}  // namespace movari::local
