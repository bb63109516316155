// Account calls in both request styles.
//
// Legacy commands:
//   5     token validation: form field `accessToken`; success carries the
//         reply header `tuid` (the account); an invalid or expired token is
//         answered with `e` 1.
//   1600  account summary: {"msg": "<JSON text of {"id", "features" (display
//         name), "currentQuota", "maxQuota"}>"}.
//   1800  quota: {"capacity": [{"type", "id", "name", "maxQuota", "currentQuota",
//         "recyleQuota", "maxGroupQuota", "currentGroupQuota"}]}; every space of
//         the caller (the personal one as type 1, team spaces as type 2), or
//         only the `tuid` space (own when 0) with header `specify` "true".
//         Figures in KB.
// OpenAPI (access_token required):
//   /api/user/info           {"id", "name", "plugin": [{"pluginName", "spaceId",
//                            "pluginType", "features" (JSON text), "status"}]}
//   /api/user/getPluginInfo  `dataType` (plugin type); {"value": the password
//                            of that feature in transport form: Base64 of its
//                            UTF-8, characters reversed}; 20111 when none.
//   /api/user/plugin         `open` "1"/"0", `pluginType`, `feature` (JSON text
//                            of the settings); switches the feature.
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerAccountCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
