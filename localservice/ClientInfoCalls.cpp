/*
 * Registers three handlers on the legacy endpoint. Two build their answer from the request and the
 * service options alone, while the usage mark handler also writes to context.reports. Each lambda
 * captures the context by reference, so the context must outlive the registered handlers.
 */
#include "localservice/ClientInfoCalls.h"

#include "localservice/TextUtil.h"

namespace movari::local {

void registerClientInfoCalls(LegacyEndpoint& legacy, ServiceContext& context) {
  legacy.add(
      7, LegacyAccess::Anyone,
      [&context](LegacyCall& call) {
        // The checks run left to right so that get<std::string>() only meets a string; on any
        // other JSON type it would throw. An empty name counts as no name.
        const bool named = call.body.is_object() && call.body.contains("platformName") &&
                           call.body["platformName"].is_string() &&
                           !call.body["platformName"].get<std::string>().empty();
        nlohmann::json file = {{"vs", named ? context.options.latestVersion : std::string()},
                               {"suc", named}};
        return LegacyResult::ok({{"files", nlohmann::json::array({file})}});
      },
      false);
  legacy.add(
      8400, LegacyAccess::Anyone,
      [&context](LegacyCall& call) {
        const ServiceOptions& o = context.options;
        // By default the running version is the newest there is.
        const std::string newest =
            o.announceNewerVersion ? o.latestVersion : call.request.header("vs");
        nlohmann::json client = {{"isForceUpdate", o.forceUpdate},
                                 {"serverVersion", newest},
                                 {"featureDescription", o.featureDescription},
                                 {"downloadUrl", o.downloadURL}};
        return LegacyResult::ok({{"message", {{"client", client}}}});
      },
      false);
  legacy.add(
      9200, LegacyAccess::SignedIn,
      [&context](LegacyCall& call) {
        auto co = call.request.form.find("co");
        const auto mark = co != call.request.form.end() ? parseInt64(co->second) : std::nullopt;
        // The range is checked before the cast to int32_t, so 2147483648 is refused instead of
        // being stored as a different number.
        if (!mark || *mark < INT32_MIN || *mark > INT32_MAX) {
          return LegacyResult::fail(kLegacyBadRequest);
        }
        // The caller is dereferenced without a check, which relies on the SignedIn access given at
        // registration.
        context.reports.addUsageMark(call.caller->id, static_cast<int32_t>(*mark),
                                     call.request.header("ct"));
        return LegacyResult::ok();
      },
      false);
}

}  // namespace movari::local
