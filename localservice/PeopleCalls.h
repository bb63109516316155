// People calls.
//
// Legacy commands (signed in, no target):
//   22000  people search: form fields `keyword` (optional), `offset` (first
//          row), `size` (page size, default 20, at most 200); the reply is an
//          OpenAPI-style body {"error": 0, "result": [{"userId", "emplId",
//          "quenbyId", "nick", "userName", "avatar", "deptDesc"}]}, 20013 in
//          "error" for a field that is no number.
//   28000  network-drive admission: {"result": true|false}.
// OpenAPI "/api/relation/" (access_token required; `relationType` a number):
//   addMember             `relationUserId`; 20119 no such account, 20013 oneself
//   deleteMembers         `relationUserIds` ("5,7,9")
//   exist                 `relationUserId`; 0 when a member, else 20111
//   getMemberAttribute    `relationUserId`; {"memberDescription"}, 20111 when none
//   updateMemberAttribute `relationUserId`; 20111 when no member
//   listMembers           `detail`, `page` (from 1), `itemsPerPage`:
//                         {"result": [{"relationName", "relationId",
//                         "relationUserid", "relationType", "memberDescription",
//                         "photoAddr"}], "pages"}
// User pictures: GET "/getPhoto" (and "/api/getPhoto") with the query
// `userId` and `zoomSize`: the picture's bytes (image/png), 404 for an
// unknown account.
#pragma once

#include "localservice/HttpFront.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/PeopleStore.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerPeopleCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, HttpFront& front,
                         ServiceContext& context, PeopleStore& people);

}  // namespace movari::local
