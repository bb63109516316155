// Batch operations on many folders and files of one space in one request:
// OpenAPI fileops/move and fileops/remove, blocking.
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// "5,6,7": the identifiers joined by commas, no trailing comma.
std::string idList(const std::vector<int64_t>& ids) {
  std::string out;
  // Each identifier brings its own comma, so {5, 6, 7} builds "5,6,7," and the last character is
  // then dropped. An empty list leaves an empty string, on which pop_back would be undefined.
  for (int64_t id : ids) out += std::to_string(id) + ",";
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

// Blocks the calling thread until the request has finished. The reply body is dropped, so the
// caller gets one result for the whole batch and no word on single items.
QVResult MovariAPIClient::move(int64_t spaceID, const std::vector<int64_t>& folders,
                               const std::vector<int64_t>& files, int64_t dstDirID) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "fileops/", "move", request);
  if (code != kQVSuccess) return code;
  // An empty list leaves its field out instead of sending it blank. With both lists empty the
  // request is still sent, carrying only the destination and the space.
  if (!folders.empty()) request->setPostValue("srcDirIds", idList(folders));
  if (!files.empty()) request->setPostValue("srcFileIds", idList(files));
  request->setPostValue("destDirId", dstDirID);
  request->setPostValue("spaceid", spaceID);
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

QVResult MovariAPIClient::remove(int64_t spaceID, const std::vector<int64_t>& folders,
                                 const std::vector<int64_t>& files) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.openAPIBaseURL, "fileops/", "remove", request);
  if (code != kQVSuccess) return code;
  if (!folders.empty()) request->setPostValue("dirIds", idList(folders));
  if (!files.empty()) request->setPostValue("fileIds", idList(files));
  // Typed as int64_t like the identifiers, since a bare 0 is an int and also a null pointer
  // constant.
  request->setPostValue("direct", int64_t{0});
  request->setPostValue("spaceid", spaceID);
  nlohmann::json reply;
  return sendOpenAPISync(request, reply);
}

}  // namespace vx
