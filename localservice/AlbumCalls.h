// Album and photo calls. Assets are files of the owner's personal space in
// the folder "/Album/"; the album keeps one record per asset.
//
// OpenAPI (access_token required):
//   /api/album/listPhotos  either `fromTime` (seconds), `length` (default 100)
//                          and `fileType` (0 any, 1 photos, 2 videos):
//                          {"objects": live assets captured since then}; or,
//                          when `lowerBoundTS` is present, the change listing
//                          `lowerBoundTS`, `upperBoundTS` (ms, 0 no bound),
//                          `cursorItemID`, `pageSize`, `fileType`: {"objects"
//                          (deleted ones with a non-zero "status"), "hasMore",
//                          "cursorItemID" (last in the page),
//                          "spaceLastModifyTime"}. An asset object has
//                          "photoID", "spaceId", "fileId", "version", "name",
//                          "size", "originalTime" (ms), "fileType", "fullName",
//                          "status", "modifyTime" (ms).
//   /api/album/listKey     {"value": the unique keys of the live assets}
//   /api/photo/upload      multipart part "file" (its file name percent-
//                          escaped) and fields `captureTime` (ms), `fileSize`,
//                          `ukey`: {"files": [{"id": asset}]}; an asset of the
//                          same key is not stored twice. Failures answer status
//                          400 (the client reads this reply as a legacy one).
// Raw bytes (a failure is the legacy error header `e`):
//   /stream/photo.do       `id` (the asset's file), `zoom`
//   /downloadImage.do      `spaceId`, `fileId`, `mode`, by POST form or by GET
//                          query with `access_token`: a file of a space the
//                          caller may address (thumbnails are the file itself)
#pragma once

#include "localservice/AlbumStore.h"
#include "localservice/HttpFront.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerAlbumCalls(OpenAPIEndpoint& api, HttpFront& front, ServiceContext& context,
                        AlbumStore& album);

// Stores an asset for the account (upload and the test hook): a service
// code; `photo` is the stored (or already stored) asset.
int storePhoto(ServiceContext& context, AlbumStore& album, int64_t accountID,
               const std::string& name, const std::string& bytes, int64_t captureMs,
               const std::string& ukey, PhotoRecord& photo);

}  // namespace movari::local
