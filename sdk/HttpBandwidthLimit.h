// One process-wide limit on the bytes per second that every HTTP transfer
// of the process moves together: sent and received bytes, asynchronous and
// blocking requests, however many run at once, share one token bucket.
//
// The engine's bandwidth setting sets it; setting 0 (or less) lifts it.
// A change takes effect at once, for transfers already running too.
//
// How it throttles: a transfer asks the bucket before it takes or hands over
// a piece of body (the read and write paths of HttpEasyTransfer). With the
// bucket empty, a transfer on the shared transfer thread is paused and
// resumed when tokens are back (other transfers and cancels go on); a
// blocking transfer waits on its own thread in short steps, so a cancel
// still ends it promptly. The bucket may lend one piece ahead, so the rate
// over a second stays within a few percent of the limit.
//
// Keeping every request alive: a server drops a request whose body (or
// reply) goes without a byte for a few seconds. So under a limit a piece is
// at most a slice (a sixteenth of a second's worth, see sliceBytes()), and
// the transfer thread hands the tokens to its paused transfers in turn,
// the one that has waited longest first. With the six chunk requests of a
// file in flight each of them moves a slice at least every 6/16 s, whatever
// the limit.
//
// Threading: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace vx {

class HttpBandwidthLimit {
 public:
  // Sets the limit in bytes per second; 0 or less lifts it.
  static void set(int64_t bytesPerSecond);
  static void lift() { set(0); }
  // The limit in force, 0 when none.
  static int64_t current();

  // For the transfer code: takes `bytes` from the bucket when it holds any
  // tokens (it may go into debt by that much) and returns true; false when
  // the caller must wait. Always true without a limit.
  static bool tryTake(int64_t bytes);
  // How long until tryTake() can succeed again (zero without a limit).
  static std::chrono::milliseconds waitHint();
  // The most bytes one transfer should move in one piece under the limit in
  // force: a sixteenth of a second's worth, between 64 bytes and 64 KiB;
  // 0 without a limit.
  static int64_t sliceBytes();
};

}  // namespace vx
