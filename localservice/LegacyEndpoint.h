// The legacy command endpoint ("/clouddrive"): one form POST per command.
//
// Request envelope: header `t` the command number, `tuid` the target space
// (absent for 0), `accessToken` the caller's access token, `ct` the client
// type; the command's JSON request in form field `c` (some commands use
// other fields or a multipart form).
// Reply: status 200; success carries no `e` header, a failure carries `e`
// with the service's error value and no body. Every reply echoes `t`.
// Error values this endpoint produces itself:
//   -200  the command needs a signed-in caller and the access token is
//         missing, unknown, revoked or expired;
//   1     a request the service cannot take: no or unknown command number,
//         or a target space the caller may not address.
// Thread-safe once the commands are registered (before serving).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "localservice/AccountStore.h"
#include "localservice/LocalService.h"
#include "localservice/Reply.h"
#include "localservice/ServiceContext.h"
#include "localservice/StreamedBody.h"

namespace movari::local {

// Values of the `e` reply header.
inline constexpr int64_t kLegacyBadRequest = 1;
inline constexpr int64_t kLegacyUpdateRequired = -100;
inline constexpr int64_t kLegacySignInRequired = -200;
inline constexpr int64_t kLegacyOutOfQuota = -80;

struct LegacyCall {
  const RecordedRequest& request;
  int64_t command = 0;
  int64_t targetID = 0;           // `tuid`, 0 when absent
  std::optional<Account> caller;  // the holder of a valid access token
  nlohmann::json body;            // form field `c` parsed; null when absent or no JSON
  // The unread request body of a streamed route (see HttpFront), else null.
  const BodyReader* stream = nullptr;
};

struct LegacyResult {
  std::optional<int64_t> error;  // the `e` header; absent on success
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<nlohmann::json> body;
  // A body of raw bytes (application/octet-stream) in place of JSON, held
  // whole or produced on demand.
  std::optional<std::string> raw;
  std::shared_ptr<const ReplyStream> stream;

  static LegacyResult ok() { return {}; }
  static LegacyResult ok(nlohmann::json body) {
    LegacyResult r;
    r.body = std::move(body);
    return r;
  }
  static LegacyResult fail(int64_t error) {
    LegacyResult r;
    r.error = error;
    return r;
  }
};

enum class LegacyAccess {
  SignedIn,  // a valid access token is required (else -200)
  Anyone,    // served signed out too; `caller` is set when a valid token came
};

class LegacyEndpoint {
 public:
  using Handler = std::function<LegacyResult(LegacyCall&)>;

  explicit LegacyEndpoint(ServiceContext& context) : context_(context) {}

  // `checksTarget`: a non-zero `tuid` must name a space the caller may address.
  void add(int64_t command, LegacyAccess access, Handler handler, bool checksTarget = true);
  // `stream`: the unread body of a streamed request (handlers read it).
  Reply handle(const RecordedRequest& request, const BodyReader* stream = nullptr) const;

 private:
  struct Command {
    LegacyAccess access;
    bool checksTarget;
    Handler handler;
  };
  ServiceContext& context_;
  std::map<int64_t, Command> commands_;
};

}  // namespace movari::local
