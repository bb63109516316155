/*
 * Dispatches legacy commands by number. add() fills a map, and handle() finds the command from the
 * `t` header, resolves target space and caller, parses the JSON field and runs the handler. Every
 * exit passes through one closure that turns a LegacyResult into a Reply, so failures echo `t`
 * too.
 */
#include "localservice/LegacyEndpoint.h"

#include "localservice/TextUtil.h"

namespace movari::local {

// Adding a number again replaces its earlier handler.
void LegacyEndpoint::add(int64_t command, LegacyAccess access, Handler handler, bool checksTarget) {
  commands_[command] = Command{access, checksTarget, std::move(handler)};
}

Reply LegacyEndpoint::handle(const RecordedRequest& request, const BodyReader* stream) const {
  const std::string t = request.header("t");
  auto finish = [&](const LegacyResult& result) {
    Reply reply;
    reply.setHeader("t", t);
    for (const auto& [name, value] : result.headers) reply.setHeader(name, value);
    // An error wins over any content in the result, and stream or raw bytes win over JSON.
    if (result.error) {
      reply.setHeader("e", std::to_string(*result.error));
    } else if (result.stream || result.raw) {
      reply.contentType = "application/octet-stream";
      reply.stream = result.stream;
      if (result.raw) reply.body = *result.raw;
    } else if (result.body) {
      // Invalid UTF-8 in a string is replaced; the default handler would throw.
      reply.body = result.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return reply;
  };

  const std::optional<int64_t> command = parseInt64(t);
  auto it = command ? commands_.find(*command) : commands_.end();
  if (it == commands_.end()) return finish(LegacyResult::fail(kLegacyBadRequest));

  const std::string tuid = request.header("tuid");
  const std::optional<int64_t> target = tuid.empty() ? std::optional<int64_t>(0) : parseInt64(tuid);
  if (!target) return finish(LegacyResult::fail(kLegacyBadRequest));

  LegacyCall call{request, *command, *target, std::nullopt, nullptr, stream};
  const TokenCheck token = context_.tokens.check(request.header("accessToken"), TokenKind::Access);
  // A valid token whose account no longer exists leaves the caller empty, as if signed out.
  if (token.state == TokenState::Valid) call.caller = context_.accounts.byID(token.accountID);
  if (it->second.access == LegacyAccess::SignedIn) {
    if (!call.caller) return finish(LegacyResult::fail(kLegacySignInRequired));
    if (it->second.checksTarget && call.targetID != 0 &&
        !context_.canAccessSpace(call.caller->id, call.targetID)) {
      return finish(LegacyResult::fail(kLegacyBadRequest));
    }
  }
  if (auto c = request.form.find("c"); c != request.form.end()) {
    call.body = nlohmann::json::parse(c->second, nullptr, false);
    // Malformed JSON becomes null, so handlers see it like an absent field.
    if (call.body.is_discarded()) call.body = nullptr;
  }
  return finish(it->second.handler(call));
}

}  // namespace movari::local
