/*
 * Reads a contact from a search reply, archives and restores it, and builds its display title. The
 * reply and the archive differ in one key, "userId" against "userID", so an archive must be
 * restored with initWithCoder, not setFromDictionaryByCustom.
 */
#include "sdk/QVContact.h"

#include "sdk/RecordFields.h"

namespace vx {

void QVContact::setFromDictionaryByCustom(const nlohmann::json& d) {
  fields::readInt64(d, "userId", userID);
  fields::readInt64(d, "emplId", emplId);
  fields::readInt64(d, "quenbyId", quenbyId);
  fields::readText(d, "nick", nick);
  fields::readText(d, "userName", userName);
  fields::readText(d, "avatar", avatar);
  fields::readText(d, "deptDesc", deptDesc);
}

nlohmann::json QVContact::encodeWithCoder() const {
  nlohmann::json a = nlohmann::json::object();
  a["emplId"] = emplId;
  a["userID"] = userID;
  a["quenbyId"] = quenbyId;
  a["nick"] = nick;
  a["userName"] = userName;
  a["avatar"] = avatar;
  a["deptDesc"] = deptDesc;
  return a;
}

QVContact QVContact::initWithCoder(const nlohmann::json& a) {
  QVContact c;
  fields::readInt64(a, "emplId", c.emplId);
  fields::readInt64(a, "userID", c.userID);
  fields::readInt64(a, "quenbyId", c.quenbyId);
  fields::readText(a, "nick", c.nick);
  fields::readText(a, "userName", c.userName);
  fields::readText(a, "avatar", c.avatar);
  fields::readText(a, "deptDesc", c.deptDesc);
  return c;
}

std::string QVContact::titleForToken() const {
  // Testing nick avoids a trailing space; an empty userName with nick "Bo" still gives " Bo", with
  // a leading space.
  return nick.empty() ? userName : userName + " " + nick;
}

}  // namespace vx
