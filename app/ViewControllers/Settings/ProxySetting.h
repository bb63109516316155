// Applies the user's saved proxy to the API client (which the push client
// borrows it from). Main type 2 is a proxy set by hand: detail type 0 is
// HTTP, 1 SOCKS5; the user name and password go with it only when
// authentication is on. Main type 0 ("不使用代理") means no proxy at all:
// the client ignores the environment's proxy variables too. Main type 1
// ("使用系统代理设置"), and any other value, switches the client's own
// proxy off, which leaves libcurl on the environment's settings
// (http_proxy, https_proxy, all_proxy, no_proxy).
//
// A hand-set proxy without an address or with a port outside 1..65535
// cannot be used: the client's proxy is switched off and a line is logged.
// The password is never logged.
//
// Threading: any thread (the client guards its properties).
#pragma once

#include "foundation/records/UserSettingInfo.h"

namespace vx {

class DBAccessor;
class MovariAPIClient;

void applyProxySetting(const UserSettingInfo& setting, MovariAPIClient& client);

// Reads the current user's settings row afresh (the password comes from the
// Secret Service through the store) and applies it. Nothing happens when
// nobody is signed in.
void applyCurrentUserProxySetting(DBAccessor& store, MovariAPIClient& client);

}  // namespace vx
