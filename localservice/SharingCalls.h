// Share links.
//
// Legacy commands (space: `tuid`, the caller's own when absent):
//   7000  the caller's open shares of the space -> {"share": [share]}
//   7400  `c` {"share": [{"sourceId", "isFolder" (1 folder, 0 file),
//         "password"}]}: a new link to a folder or file of the space; a
//         password, when not empty, is 6 to 12 letters or digits (else `e` 1)
//         -> {"share": [share]}
//   7200  `c` {"share": [{"id"}]}: closes the caller's share (`e` -500 when
//         there is no such open share)
//   24000 fields "content", "url", "scope" ("public" / "private"): the post is
//         recorded
//   2000  (reply in the OpenAPI style) fields "appKey" (not empty),
//         "shouldGenerateCheckCode" ("1" / "0"), `c` {"dirs": [{"id"}],
//         "files": [{"id"}]} of the caller's personal space -> {"error": 0,
//         "shareUrl", "takeKey"} (the access code, empty without one)
//   share: {"id", "sourceId", "name", "siteUrl", "isFolder", "gmtCreate",
//          "gmtModified" (milliseconds as text), "downloadCount", "sharePassword"}
// OpenAPI (access_token required):
//   /api/share/getInfo  "info" (the link's token) -> {"name", "userName", "url",
//                       "fileType" (1 folder, 2 file, 3 several), "totalSize",
//                       "shareType" (1 public, 2 with access code),
//                       "downloadCount", "createTime" (ms), "hasPassword"}
//   /api/space/copyFile "info", "password": copies the shared items into the
//                       root of the caller's personal space (20004 wrong
//                       access code, 20127 a name already there, 20120 quota)
// A link reads <scheme>://<host of the request>/s/<token>.
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerSharingCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
