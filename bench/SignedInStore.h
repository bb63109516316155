// Shared by the engine benchmarks: a store on a fresh file that looks as the
// application leaves it after signing `userID` in with `root` as the sync
// folder (current user, settings row, the user's own space).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/base/QVErrorCodes.h"
#include "foundation/records/SyncSource.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"

namespace vx::bench {

// False when the store cannot be opened.
inline bool prepareSignedInStore(DBAccessor& db, int64_t userID, const std::string& root) {
  if (db.initDB([] {}) != kQVSuccess) return false;
  db.initWithUserID(userID, root);
  db.setGlobalSetting("curUserID", std::to_string(userID));
  UserSettingInfo settings;
  settings.userID = userID;
  settings.rootDir = root;
  db.setUserSettingInfo(settings);
  SyncSource self;
  self.userID = userID;
  self.userType = 1;
  db.addGroup(self, true);
  return true;
}

}  // namespace vx::bench
