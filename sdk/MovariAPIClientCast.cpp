// Screen-cast calls: the cast command (14000), desktop-share invitations and
// the shared stream's status.
#include "foundation/base/Log.h"
#include "foundation/records/JsonRead.h"
#include "sdk/ClientPosting.h"
#include "sdk/Demo.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

constexpr int32_t kCmdDemoService = 14000;

}  // namespace

// Both modes share the same two reply handlers; `sync` decides only which thread does the sending
// and how the outcome reaches the completion queue.
void MovariAPIClient::demoService(int64_t targetUserID, const Demo& demo, bool sync,
                                  DemoServiceCallback callback) {
  auto request = makeBaseRequest(kCmdDemoService, targetUserID);
  request->setPostValue("demo", demo.JSONString());
  // Both handlers need the callback but it can be moved only once, so they share one holder. A
  // single call runs just one of them.
  auto shared = std::make_shared<DemoServiceCallback>(std::move(callback));

  auto onReply = [this, shared](const HttpResponse& response) {
    QVResult code = parseResponse(response);
    // A rejected reply hands over the number 0 as result code, while a request that failed to send
    // hands over null. Callers should test the QVResult before reading the JSON.
    if (code != kQVSuccess) {
      (*shared)(code, nlohmann::json(0), std::nullopt);
      return;
    }
    nlohmann::json reply = json::parse(response.body);
    // A body that is not an object is treated as an empty one and still reported as success.
    if (!reply.is_object()) reply = nlohmann::json::object();
    (*shared)(kQVSuccess, json::member(reply, "resultCode"),
              Demo::initWithDictionary(json::member(reply, "demo")));
  };
  auto onFailure = [shared](QVResult code) { (*shared)(code, nlohmann::json(), std::nullopt); };

  if (!sync) {
    performAsync(std::move(request), std::move(onReply), std::move(onFailure));
    return;
  }
  // Sent on the calling thread; the callbacks still run on the completion
  // queue (at once when the caller is already on it).
  auto response = std::make_shared<HttpResponse>();
  const QVResult sent = performSync(request, *response);
  // The task may run after this function has returned, so it owns the response through a shared
  // pointer and keeps its own copies of the handlers.
  Task deliver = [sent, response, onReply, onFailure]() mutable {
    if (sent == kQVSuccess) {
      onReply(*response);
    } else {
      onFailure(sent);
    }
  };
  if (completionQueue_->isCurrent()) {
    deliver();
  } else {
    // onReply holds a bare `this`, hence the liveness token passed along with the task.
    postIfAlive(completionQueue_, liveness_, std::move(deliver));
  }
}

QVResult MovariAPIClient::inviteDemoWithStreamID(const std::string& streamID,
                                                 const std::vector<std::string>& quenbyIDs) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.shareBaseURL, "", "InviteDemo.do", request);
  if (code != kQVSuccess) return code;
  std::string hid;
  for (size_t i = 0; i < quenbyIDs.size(); ++i) {
    // The separator goes before every element but the first: {"a", "b"} becomes "a|b". An empty
    // list still sends `hid`, as an empty string.
    if (i) hid += "|";
    hid += quenbyIDs[i];
  }
  request->setPostValue("streamId", streamID);
  request->setPostValue("hid", hid);
  nlohmann::json result;
  code = sendOpenAPISync(request, result);
  if (code == kQVSuccess) VXLogDebug("result dic:%@", result.dump());
  return code;
}

void MovariAPIClient::checkSharedDemoStatusWithStreamID(
    const std::string& streamID, OnceCallback<void(QVResult, const nlohmann::json&)> callback) {
  std::shared_ptr<HttpRequest> request;
  QVResult code = makeOpenAPINormalRequest(config_.shareBaseURL, "", "demoDetail.do", request);
  if (code != kQVSuccess) {
    // A request that could not be built is reported through the completion queue, not by a direct
    // call from here.
    auto shared = std::make_shared<decltype(callback)>(std::move(callback));
    postIfAlive(completionQueue_, liveness_, [shared, code] { (*shared)(code, nlohmann::json()); });
    return;
  }
  request->setPostValue("streamId", streamID);
  sendOpenAPIAsync(std::move(request), std::move(callback));
}

}  // namespace vx
