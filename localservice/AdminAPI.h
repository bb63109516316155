// Test control over HTTP, for the program and for tests in other processes.
// Every request must carry the admin token in the header "X-Admin-Token"
// (or "Authorization: Bearer <token>"); anything else is answered 401.
//
//   POST   /admin/faults    JSON of a Fault: {"command", "path", "status", "headers": {},
//                           "delayMs", "body", "garbledBody", "shortBody",
//                           "dropConnection", "handleFirst", "times", "skip", "every"}
//   DELETE /admin/faults    clears every fault
//   POST   /admin/accounts  {"name", "password", "displayName", "maxQuota", "currentQuota"}
//                           -> {"id"}; 409 when the name is taken
//   POST   /admin/tokens    {"account": id, "action": "expireAccess" | "expireRefresh" |
//                           "revoke"} -> {"changed"}
//   POST   /admin/screens   {"listenId": "<digits>"}: a receiving screen casts can be
//                           connected to -> {"listenId"}; 400 for anything but digits
//   POST   /admin/time      {"advanceSeconds": n}
//   GET    /admin/requests  the recorded requests as JSON (part contents left out;
//                           empty when the request log is off)
//   DELETE /admin/requests  forgets them
#pragma once

#include "localservice/LocalService.h"
#include "localservice/Reply.h"

namespace movari::local {

class AdminAPI {
 public:
  explicit AdminAPI(LocalService& service) : service_(service) {}
  Reply handle(const RecordedRequest& request) const;

 private:
  LocalService& service_;
};

}  // namespace movari::local
