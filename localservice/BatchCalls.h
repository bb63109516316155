// Batch moves and deletes of many folders and files of one space (OpenAPI,
// access_token required). All or nothing: when one entry is refused nothing
// changes.
//   /api/fileops/move    "srcDirIds", "srcFileIds" ("5,6,7", each optional),
//                        "destDirId" (0: the root), "spaceid"
//   /api/fileops/remove  "dirIds", "fileIds" (each optional), "direct"
//                        (accepted, deletes are immediate), "spaceid"
// Codes: 20012 a required field missing, 20013 a malformed field, 20004 a
// space the caller may not address, 20111 an identifier the space does not
// hold, 20115 a destination that is no folder of the space (or inside a
// moved folder), 20127 a name the destination already holds.
#pragma once

#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerBatchCalls(OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
