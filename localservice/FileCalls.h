// Folder and file calls of the legacy command endpoint and the OpenAPI
// folder listing. Every call addresses the space of `tuid` (the caller's own
// when absent), which the endpoint has checked the caller may address; every
// identifier in a request must name an object of that space.
//
// Legacy commands (request object in `c`):
//   1     whole space: {"id"} -> {"error": false, "dirs": [folder], "files": [file]}
//         (committed files only). A non-zero "id" names the space as well and
//         must be one the caller may address.
//   3     every folder of every space of the caller ->
//         {"Metas": [{"userId", "dirs"}], "groupNames": {"<team id>": name}}
//   50    {"dirs": [{"id"}]} -> the folder's children {"dirs", "files"}
//   10    {"dirs": [{"operation", ...}]}: 1 create {"name", "pid"} -> {"dirs": [folder]}
//         (an existing folder of that name answers that folder); 2 move
//         {"id", "pid"}; 3 rename {"id", "name"}; 4 delete {"id"} (header "ts"
//         is accepted and not needed); 5 look-up {"name": "/path/"} ->
//         {"dirs": [{"suc", "id"}]} ("/" answers "suc" false: the root is no folder)
//   700   {"files": [{...}]}: with "operation" (or "direct") a metadata change:
//         1 move {"id", "version", "dirId"}, 2 rename {"id", "version",
//         "fileName", "extension"}, 4 delete {"id", "version"} (refused when
//         "version" is not the current one); without it the commit of an
//         upload {"id", "updateVersion", "size"} (ChunkCalls)
//   710   file part "c": {"files": [{"id", "updateVersion"}]} drops that
//         uncommitted version
//   1000  {"files": [{"operation": 4, "fileName": "/path"} | {"operation": 1, "id"}]}
//         -> {"files": [{"suc", "id", "version", "size", "md5"}]}
//   9400  thumbnail: field "fileId" (or `c` files[0].id); the bytes of an image
//         file of at most 4 MiB, raw
//   9600  search: {"dirs": [{"id"}]} and field "name" -> {"dirs", "files"}
// OpenAPI:
//   /api/folder/list  "spaceID" (own when absent), "path" or "dirId" -> {"dirs", "files"}
// Failures: `e` 1 for a malformed request or a name the service refuses,
// -500 for an identifier the space does not hold (or a stale version), -600
// for a name already taken, -80 for quota.
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerFileCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
