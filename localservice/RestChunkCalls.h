// The REST-style resumable upload of a file in pieces (OpenAPI,
// access_token required).
//   /api/file/chunkUpload  multipart: "spaceID", "fileId" (a file of the
//       space, or the identifier an earlier piece answered), "dirId" or
//       "dirPath" (the folder, root when neither), "fileName", "fileSize",
//       "offset", "chunkSize", "ukey", "originalTime" (accepted), and the part
//       "chunk". A piece may start anywhere up to the bytes received so far
//       (a resent piece overwrites); "chunkSize" must be the part's length.
//       -> {"value": the file's identifier} (give it as "fileId" with the
//       next pieces and the commit)
//   /api/file/chunkCommit  "spaceID", "fileID": once every byte of
//       "fileSize" arrived, the content becomes the file's new version (a new
//       file becomes visible).
// Pieces are staged on disk under the chunk store's folder ("uploads/",
// named by a random token), not in memory; staging does not survive a
// restart of the service. Codes: 20012 missing field, 20013 a malformed
// field or a piece out of order, 20004 a space the caller may not address,
// 20111 an unknown file or upload, 20115 no such folder, 20127 a folder
// holds the name, 20120 out of quota.
#pragma once

#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerRestChunkCalls(OpenAPIEndpoint& api, ServiceContext& context);

}  // namespace movari::local
