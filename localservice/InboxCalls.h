// Inbox and outbox calls (OpenAPI, access_token required).
//
//   /api/outbox/create  `spaceId` (a space the caller may address), `note`,
//                       `feedback`, `dirIds` and/or `fileIds` ("1,2"),
//                       `receiverIds` ("5,7"), `idMode`: sends a package of
//                       those folders (with everything below) and files;
//                       20012 nothing to send or no receiver, 20119 unknown
//                       receiver, 20111 unknown folder or file, 20004 a space
//                       the caller may not address.
//   /api/inbox/list     `mode` 1: only {"unread", "count"}; otherwise
//                       `inboxId` (list below it), `pageSize` (default 20),
//                       `bizStatus` (default 1): {"inboxs": [...], "unread",
//                       "count"}; a package object has "id", "packageId",
//                       "senderId", "senderName", "note", "summary",
//                       "itemCount", "fileCount", "totalSize", "shortLink",
//                       "sendTime" (ms), "receivers" [{"id", "name"}],
//                       "bizStatue", "trusted", "received".
//   /api/inbox/detail   `inboxId`, `parentPath` (default "/"): {"fileList":
//                       [{"id", "sourceType" (1 folder, 0 file), "sourceName"
//                       (path in the package), "level", "size"}]}; opens the
//                       entry (read). 20111 for another account's entry.
//   /api/inbox/update   `inboxIds` (optional), `type`: sets the entries'
//                       business status (2 removes).
//   /api/inbox/saveas   `inboxId`, `destDir` (a folder identifier, or a
//                       folder path "/a/b/" that is created when missing):
//                       copies the package's items into the caller's space.
//   /api/inbox/download.do  `senderId`, `packageId`, `itemId`, `type`,
//                       `chunkId` (type 1): the item's bytes; a failure is
//                       the legacy error header `e` 1 (the client checks
//                       the reply as a legacy reply).
#pragma once

#include "localservice/HttpFront.h"
#include "localservice/InboxStore.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerInboxCalls(OpenAPIEndpoint& api, HttpFront& front, ServiceContext& context,
                        InboxStore& inbox);

// Sends a package (outbox/create and the test hook); a service code.
int sendPackage(ServiceContext& context, InboxStore& inbox, int64_t senderID, int64_t spaceID,
                const std::vector<int64_t>& folderIDs, const std::vector<int64_t>& fileIDs,
                const std::vector<int64_t>& receiverIDs, const std::string& note, int32_t feedback,
                int64_t& packageID);

}  // namespace movari::local
