// Signing an account in with its password and reading its summary: what
// the sign-in windows do before they hand a UserLoginInfo to the hub.
//
// The password grant blocks, so it runs on `background`; the summary call
// completes on the client's completion queue (the main queue). `done` runs
// once on the main queue with 0 and the filled record (name, tokens,
// display name, userID, rootDir), or with the failing code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/records/UserLoginInfo.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

void signInAccount(MovariAPIClient& client, DispatchQueue& background, MainQueue& mainQueue,
                   const std::string& name, const std::string& password, const std::string& rootDir,
                   std::function<void(int32_t, const UserLoginInfo&)> done);

}  // namespace vx
