// Runs asynchronous requests on one transfer thread through curl multi.
//
// start() hands a request over; when its transfer ends (reply, transport
// failure or cancellation) `done` runs once ON THE TRANSFER THREAD with the
// outcome and the reply; callers post onwards to the queue they want.
// A request cancelled through HttpRequest::cancel() ends as
// HttpError::Cancelled promptly (the thread is woken).
//
// Threading: start() from any thread. The thread is started on first use.
// The destructor stops intake, aborts every running transfer WITHOUT calling
// its `done`, and joins the thread.
#pragma once

#include <functional>
#include <memory>

#include "sdk/HttpRequest.h"
#include "sdk/HttpResponse.h"

namespace vx {

class HttpTransferThread {
 public:
  using Done = std::function<void(HttpError, HttpResponse&&)>;

  HttpTransferThread();
  ~HttpTransferThread();
  HttpTransferThread(const HttpTransferThread&) = delete;
  HttpTransferThread& operator=(const HttpTransferThread&) = delete;

  void start(std::shared_ptr<HttpRequest> request, Done done);

  // Number of transfers started and not yet ended (for tests).
  size_t activeCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vx
