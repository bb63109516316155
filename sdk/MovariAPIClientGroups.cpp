// Team spaces (commands 3000, 3200, 3400) and messages (command 4000).
#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/GroupInfo.h"
#include "sdk/MessageInfo.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// Lists, renames and leaves team spaces, and lists messages. Where an operation has a blocking and
// an asynchronous form, both send the same command and read the reply through the same helper, so
// they agree on what counts as a failure. A team-space listing is a success just when the reply
// holds a "groups" array; otherwise the caller gets an error and no list. Output vectors are
// written on success and keep their old content on failure.
constexpr int32_t kCmdListGroups = 3000;
constexpr int32_t kCmdQuitGroup = 3200;
constexpr int32_t kCmdRenameGroup = 3400;
constexpr int32_t kCmdListMessages = 4000;

// The team spaces of a listing reply, or nothing when the reply holds no
// readable "groups" list.
std::optional<std::vector<GroupInfo>> groupsOfReply(const std::string& body) {
  nlohmann::json reply = json::parse(body);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto it = reply.find("groups");
  if (it == reply.end() || !it->is_array()) return std::nullopt;
  // An empty array is a readable answer: {"groups": []} yields an empty vector, which callers can
  // tell apart from the missing result returned above.
  return MovariBaseModel::modelArrayWithJSONByCustom<GroupInfo>(*it);
}

std::string renameBody(const std::string& newGroupName) {
  // The explicit array() keeps the list a list, while the braces inside it form an object: the
  // name "Docs" gives {"groups":[{"userNick":"Docs"}]}.
  nlohmann::json c = {{"groups", nlohmann::json::array({{{"userNick", newGroupName}}})}};
  // A local folder name need not be valid UTF-8: replace bad bytes rather
  // than throw.
  return c.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

QVResult MovariAPIClient::getAllGroupSync(int64_t targetUserID, std::vector<GroupInfo>& groups) {
  HttpResponse response;
  QVResult code = sendLegacySync(makeBaseRequest(kCmdListGroups, targetUserID), response);
  if (code != kQVSuccess) return code;
  auto list = groupsOfReply(response.body);
  if (!list) {
    // The sync engine would take an empty list for "every team space was
    // left" and drop their local data; an unreadable reply is a failure.
    VXLogError("team-space list without \"groups\"; kept the previous list");
    return kQVServerUnavailable;
  }
  // Replaces the whole list instead of appending, so spaces from an earlier call do not linger.
  groups = std::move(*list);
  return kQVSuccess;
}

void MovariAPIClient::getAllGroup(
    int64_t targetUserID,
    OnceCallback<void(QVResult, std::optional<std::vector<GroupInfo>>)> callback) {
  // Holding the callback through a shared pointer keeps the reply handler copyable and lets it run
  // the callback without being mutable.
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  sendLegacyAsync(makeBaseRequest(kCmdListGroups, targetUserID),
                  [shared](QVResult code, const HttpResponse& response) {
                    if (code != kQVSuccess) {
                      (*shared)(code, std::nullopt);
                      return;
                    }
                    auto list = groupsOfReply(response.body);
                    if (!list) {
                      VXLogError("team-space list without \"groups\"");
                      (*shared)(kQVServerUnavailable, std::nullopt);
                      return;
                    }
                    (*shared)(kQVSuccess, std::move(list));
                  });
}

QVResult MovariAPIClient::renameGroupSync(int64_t groupID, const std::string& newGroupName) {
  // The team space is named by its ID in the place where the other commands pass a user ID; the
  // body carries the new name alone.
  auto request = makeBaseRequest(kCmdRenameGroup, groupID);
  request->setPostValue("c", renameBody(newGroupName));
  HttpResponse response;
  return sendLegacySync(request, response);
}

void MovariAPIClient::renameGroup(int64_t groupID, const std::string& newGroupName,
                                  OnceCallback<void(QVResult)> callback) {
  auto request = makeBaseRequest(kCmdRenameGroup, groupID);
  request->setPostValue("c", renameBody(newGroupName));
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  sendLegacyAsync(std::move(request),
                  [shared](QVResult code, const HttpResponse&) { (*shared)(code); });
}

QVResult MovariAPIClient::quitGroupSync(int64_t groupID) {
  HttpResponse response;
  // The command has no "c" parameter: the group ID given to the base request is all that says
  // which space to leave.
  return sendLegacySync(makeBaseRequest(kCmdQuitGroup, groupID), response);
}

void MovariAPIClient::quitGroup(int64_t groupID, OnceCallback<void(QVResult)> callback) {
  auto shared = std::make_shared<decltype(callback)>(std::move(callback));
  sendLegacyAsync(makeBaseRequest(kCmdQuitGroup, groupID),
                  [shared](QVResult code, const HttpResponse&) { (*shared)(code); });
}

QVResult MovariAPIClient::getAllMessageSync(int64_t targetUserID,
                                            std::vector<MessageInfo>& messages) {
  HttpResponse response;
  QVResult code = sendLegacySync(makeBaseRequest(kCmdListMessages, targetUserID), response);
  if (code != kQVSuccess) return code;
  nlohmann::json reply = json::parse(response.body);
  // A reply that is no JSON object has no members to look up, so a null value goes to the
  // conversion in its place.
  messages = MovariBaseModel::modelArrayWithJSONByCustom<MessageInfo>(
      reply.is_object() ? json::member(reply, "messages") : nlohmann::json());
  return kQVSuccess;
}

}  // namespace vx
