/*
 * Runs many transfers on one worker thread through a single curl multi handle. start() queues a
 * request with its callback and starts or wakes the worker. Each round of run() takes the queue,
 * drops cancelled transfers, lets curl work, reports finished ones and sleeps. The map of running
 * transfers belongs to the worker alone; the mutex guards the queue, the count and the stop flag.
 * The destructor joins the worker before freeing the multi handle, and requests still unfinished
 * then get no callback.
 */
#include "sdk/HttpTransferThread.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sdk/HttpBandwidthLimit.h"
#include "sdk/HttpEasyTransfer.h"

namespace vx {

struct HttpTransferThread::State {
  struct Entry {
    std::unique_ptr<HttpEasyTransfer> transfer;
    Done done;
  };

  mutable std::mutex mutex;
  CURLM* multi = nullptr;
  bool stopping = false;
  std::deque<std::pair<std::shared_ptr<HttpRequest>, Done>> pending;
  // Counts queued and running requests alike; finish() takes one off just before its callback.
  size_t active = 0;
  std::thread worker;

  // The mutex is held across the wakeup because the destructor frees the multi handle under the
  // same mutex.
  void wakeup() {
    std::lock_guard lock(mutex);
    if (multi && !stopping) curl_multi_wakeup(multi);
  }

  void run() {
    std::map<CURL*, Entry> running;
    for (;;) {
      std::deque<std::pair<std::shared_ptr<HttpRequest>, Done>> adds;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        adds.swap(pending);
      }
      for (auto& [request, done] : adds) {
        auto transfer = std::make_unique<HttpEasyTransfer>(request);
        transfer->setDrivenByMulti(true);
        if (request->isCancelled()) {
          finish(std::move(done), HttpError::Cancelled, {});
          continue;
        }
        if (!transfer->handle() || curl_multi_add_handle(multi, transfer->handle()) != CURLM_OK) {
          finish(std::move(done), HttpError::Transport, {});
          continue;
        }
        CURL* h = transfer->handle();
        running.emplace(h, Entry{std::move(transfer), std::move(done)});
      }
      // Cancelled transfers leave at once, without waiting for a progress tick.
      for (auto it = running.begin(); it != running.end();) {
        if (it->second.transfer->request()->isCancelled()) {
          curl_multi_remove_handle(multi, it->first);
          // The entry leaves the map before its callback runs, while the local keeps the transfer
          // alive until the callback returns.
          Entry e = std::move(it->second);
          it = running.erase(it);
          finish(std::move(e.done), HttpError::Cancelled, {});
        } else {
          ++it;
        }
      }
      int stillRunning = 0;
      curl_multi_perform(multi, &stillRunning);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end()) continue;
        // Copied first, because curl_multi_remove_handle() invalidates the message that msg points
        // to.
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi, it->first);
        Entry e = std::move(it->second);
        running.erase(it);
        HttpError err = e.transfer->finish(code);
        finish(std::move(e.done), err, std::move(e.transfer->response()));
      }
      // Transfers paused for the bandwidth limit go on once tokens are back,
      // one at a time and the longest waiting first: each takes a slice and
      // pauses again, so all of them keep moving (a server drops a request
      // that stays silent). Until then the wait is only as long as the
      // bucket needs.
      int waitMs = 1000;
      bool anyPaused = false;
      HttpEasyTransfer* next = nullptr;
      for (auto& [h, e] : running) {
        HttpEasyTransfer* t = e.transfer.get();
        if (!t->isPausedForBandwidth()) continue;
        if (!next || t->pauseTicket() < next->pauseTicket()) next = t;
      }
      if (next) next->resumeIfPaused();
      // Checked again after the resume, since the resumed transfer may have paused once more or
      // others may still wait.
      for (auto& [h, e] : running) anyPaused = anyPaused || e.transfer->isPausedForBandwidth();
      if (anyPaused) {
        // A hint of 0 becomes 1 ms, so the loop does not spin, and 5000 becomes 1000.
        waitMs =
            static_cast<int>(std::clamp<int64_t>(HttpBandwidthLimit::waitHint().count(), 1, 1000));
      }
      // A wakeup sent before this call makes it return at once, so a request queued after the swap
      // above does not wait out the time-out.
      curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    // Shutting down: abort everything without calling back.
    for (auto& [h, e] : running) {
      curl_multi_remove_handle(multi, h);
      e.transfer->request()->setCancelHook(nullptr);
    }
    running.clear();
    std::lock_guard lock(mutex);
    active = 0;
  }

  // The mutex is released before the callback, so done may call start() or activeCount(), which
  // lock it themselves.
  void finish(Done done, HttpError err, HttpResponse&& response) {
    {
      std::lock_guard lock(mutex);
      if (active > 0) --active;
    }
    if (done) done(err, std::move(response));
  }
};

HttpTransferThread::HttpTransferThread() : state_(std::make_shared<State>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  state_->multi = curl_multi_init();
}

HttpTransferThread::~HttpTransferThread() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
  }
  // Joined without the mutex, which the worker needs in order to see stopping and to leave run().
  if (state_->worker.joinable()) state_->worker.join();
  std::lock_guard lock(state_->mutex);
  for (auto& [request, done] : state_->pending) request->setCancelHook(nullptr);
  state_->pending.clear();
  if (state_->multi) curl_multi_cleanup(state_->multi);
  state_->multi = nullptr;
}

void HttpTransferThread::start(std::shared_ptr<HttpRequest> request, Done done) {
  std::weak_ptr<State> weak = state_;
  // The request holds this hook and may outlive the thread object, so the hook keeps only a weak
  // reference and does nothing once the state is gone.
  request->setCancelHook([weak] {
    if (auto s = weak.lock()) s->wakeup();
  });
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return;
  state_->pending.emplace_back(std::move(request), std::move(done));
  ++state_->active;
  if (!state_->worker.joinable()) {
    state_->worker = std::thread([s = state_.get()] { s->run(); });
  } else {
    curl_multi_wakeup(state_->multi);
  }
}

size_t HttpTransferThread::activeCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

}  // namespace vx
