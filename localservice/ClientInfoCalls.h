// What clients ask about themselves and report, legacy commands:
//   7     version by platform name: `c` = {"platformName"}; {"files": [{"vs": the
//         newest version, "suc": true}]} ("suc" false without a platform name).
//   8400  version by platform number (header `ct`, optional header `vs`):
//         {"message": {"client": {"isForceUpdate", "serverVersion",
//         "featureDescription", "downloadUrl"}}}; "serverVersion" is the
//         client's own `vs` unless ServiceOptions::announceNewerVersion.
//   9200  usage mark: form field `co` (decimal); recorded for the caller;
//         `e` 1 when `co` is missing or no number.
// 7 and 8400 are served signed out too; 9200 needs a signed-in caller.
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerClientInfoCalls(LegacyEndpoint& legacy, ServiceContext& context);

}  // namespace movari::local
