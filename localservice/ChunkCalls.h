// Chunked transfer calls.
//
// Legacy commands:
//   100   pre-add, file part "c": {"files": [{"dirId", "md5", "fileName",
//         "extension", "size", "fileAttribute", "chunks": [chunk]}]} ->
//         {"files": [{"id", "updateVersion", "chunks": [chunk]}]}
//   500   delta list, `c`: {"files": [{"id", "md5", "version", "size",
//         "chunks"}]}; "version" must be the current one (else `e` -500) ->
//         {"files": [{"id", "updateVersion", "chunks"}]}
//   300   chunk send: `c` {"files": [{"id", "chunks": [{"id", "size"}]}]} and
//         the file part "chunk"; the bytes must match the announced size, MD5
//         and weak checksum (else `e` -120: damaged, to be sent again)
//   1200  chunk receive: `c` {"files": [{"id", "chunks": [{"id"}]}]} -> the
//         raw bytes of that chunk of a committed version
//   700   commit (no "operation"): {"files": [{"id", "updateVersion", "size"}]}
// Request chunks: {"checkSum", "md5", "size", "needUpload", "operation",
// "index" (a new chunk) or "id" (a chunk the service gave out), "pre",
// "generPre", "next", "generNext"}; a list must cut the file into chunks of
// 2,097,143 bytes in order, each "pre"/"next" naming its neighbours (-1 at
// the ends). Reply chunks carry the service's "id", "pre" and "next"
// ("generPre"/"generNext" false) and "needUpload" false for a chunk the
// service already holds in a space the caller may address.
// Quota: a pre-add or delta list, and a commit, that would grow the space
// beyond its free space is answered `e` -80. A commit of a version with
// chunks missing, or whose bytes do not give the announced MD5, is `e` 1; a
// commit repeated after success is answered as a success.
//
// OpenAPI, judged by the client as a legacy reply:
//   /api/file/info  "fileId", "operation" (3), "spaceid" -> {"suc": true, "id",
//                   "version", "size", "md5", "chunks": [{"id", "md5",
//                   "checkSum", "size"}]}; {"suc": false} for a file the space
//                   does not hold
#pragma once

#include "localservice/FileStore.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerChunkCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, ServiceContext& context);

// The commit form of command 700 (FileCalls dispatches it here).
LegacyResult commitUpload(FileStore& store, LegacyCall& call);

}  // namespace movari::local
