// Whole-file upload and download in one request, and a plain HTTP path for
// comparisons with ordinary HTTP tools.
//
// Legacy commands:
//   5000  upload: a multipart body with one file part ("file" or "photo")
//         whose file name is the percent-escaped file name; the folder is the
//         header "pid" (identifier) or "fullname" (percent-escaped path, "/"
//         or empty for the root). The body is read piece by piece and stored
//         chunk by chunk (never held whole). A name that holds a file gets a
//         new version of that file. -> {"files": [file]}
//   6000  download: `c` {"files": [{"id", "version"}]} (version 0: current) ->
//         the raw bytes, produced from the chunks as they are sent.
// Plain path of the personal space (authenticated by the account's access
// token as "Authorization: Bearer <token>", the header "accessToken" or the
// query field access_token):
//   PUT /plain/<path>  stores the body as the file at <path> (missing folders
//                      are created) -> 201 {"id", "version", "size", "md5"}
//   GET /plain/<path>  the file's bytes (application/octet-stream)
//   Errors: 401 no valid token, 404 no such file, 409 a folder holds the
//   name, 400 a name the service refuses, 507 out of quota.
#pragma once

#include "localservice/HttpFront.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerWholeFileCalls(LegacyEndpoint& legacy, HttpFront& front, ServiceContext& context);

}  // namespace movari::local
