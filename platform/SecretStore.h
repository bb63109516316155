// A small client of the desktop's Secret Service (org.freedesktop.secrets on
// the session bus): store, look up and clear secrets identified by a set of
// text attributes. Items carry the attributes plus "xdg:schema" = the schema
// name, as libsecret's password calls write them, so either reads the other's.
//
// Whether a Secret Service answers is decided at first use: the session bus
// named by DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus) must be
// reachable, the name "org.freedesktop.secrets" owned or activatable there,
// and the service must open a session. That probe and every ordinary call
// are bounded by `timeout`, so a missing or stuck service reports
// Unavailable/Failed instead of hanging. The answer holds for the instance,
// except that a name nobody owned is looked for again by the next call (a
// keyring started later is used from then on).
//
// A service may also hold a call while it asks the user something of its
// own (a password manager's unlock window): a call unanswered at the
// time-out while the service still answers a cheap question is waited for
// like a keyring question (isAsking() is true meanwhile). A service that
// leaves the bus (its name loses its owner) ends any wait at once with
// Unavailable; the next call looks for a service again.
//
// A keyring question is different: creating the default keyring or
// unlocking a locked one makes the service ask the user (a prompt), and the
// user may take minutes. Such a wait has no limit; it ends with the answer or
// with shutdown(), which takes the question down. A question the user
// dismissed is not asked again by this instance: every later call that would
// need one returns Refused at once. Secrets never reach a log.
//
// Threading: every method may be called from any thread. All service calls
// run one at a time, in the order they were made, on the instance's own
// worker thread: the *Later calls queue and return at once (their `done`
// runs on the worker); store/lookup/clear/lookupAll/isAvailable wait for the
// calls queued before them and for their own, which can mean waiting for the
// user's answer: never call those on a thread that must stay responsive.
// remember/recall touch memory only and never wait for the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vx {

class SecretStore {
 public:
  // Refused: the user dismissed the keyring's question (now or earlier).
  enum class Result { Ok, NotFound, Unavailable, Failed, Refused };
  using Attributes = std::map<std::string, std::string>;
  using Secrets = std::map<Attributes, std::string>;

  // `schemaName` groups this application's secrets in the keyring;
  // `timeout` bounds the probe and each call that does not wait for the user.
  explicit SecretStore(std::string schemaName = "com.halvorn.VexaDrive",
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs shutdown().
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The process-wide instance.
  static SecretStore& shared();

  // True when a Secret Service answered the probe (run on first use).
  bool isAvailable();

  // Stores (or replaces) the secret under the attributes, labelled `label`,
  // in the default keyring (created, or unlocked, first when needed).
  Result store(const Attributes& attributes, const std::string& label, const std::string& secret);
  // Fills `secret` when one is stored under these attributes. The service
  // may keep attributes of its own beside them (password managers do): an
  // item matches when its attributes include the asked ones.
  Result lookup(const Attributes& attributes, std::string& secret);
  // Removes every secret stored under the attributes; Ok also when none was.
  Result clear(const Attributes& attributes);
  // Fills `found` with every secret whose attributes include `match`, keyed
  // by all of its attributes (the service's own among them). Locked ones are unlocked first (a
  // question); when that is refused, the result is Refused with the unlocked ones found.
  Result lookupAll(const Attributes& match, Secrets& found);

  // The same, queued behind the calls made before; `done` (may be empty)
  // runs on the worker with the result. It may call the waiting methods
  // (they then run at once, on the worker) but must not wait for others.
  void storeLater(const Attributes& attributes, const std::string& label, const std::string& secret,
                  std::function<void(Result)> done);
  void clearLater(const Attributes& attributes, std::function<void(Result)> done);
  void lookupAllLater(const Attributes& match, std::function<void(Result, Secrets)> done);
  // Removes every item whose attributes include `match` and for which
  // `which` (given the item's attributes, the service's own among them)
  // is true; locked ones are unlocked first (a question). Ok also when
  // none was there.
  void clearWhereLater(const Attributes& match, std::function<bool(const Attributes&)> which,
                       std::function<void(Result)> done);

  // Runs `done` on the worker once the calls queued before it have ended
  // (at once, on the caller's thread, after shutdown()).
  void afterQueued(std::function<void()> done);

  // Behind the calls queued before: when no Secret Service is on the bus
  // (its name neither owned nor one the bus can start), watches the bus for
  // one to take the name, for up to `limit`; one that does is then given
  // until `limit` to offer a keyring (a password manager takes the name a
  // moment before it shows its databases). Asks the name itself nothing
  // while nobody owns it: such a call could make the bus start another
  // keyring. The calls queued after it look for the service anew. `done`
  // (may be empty) runs on the worker with true when a service is there;
  // false when none came in time, there is no bus, or shutdown() ended the
  // wait (which it does at once). isWaitingForService() is true meanwhile.
  void waitForServiceLater(std::chrono::milliseconds limit, std::function<void(bool)> done);
  bool isWaitingForService() const;

  // True once the user dismissed a keyring question of this instance (or
  // refuseQuestions() was called).
  bool wasRefused() const { return refused_.load(); }
  // True once shutdown() began (the instance's end runs it too).
  bool isShuttingDown() const;
  // True while a keyring question of this instance is up, waiting for the
  // user.
  bool isAsking() const;
  // From now on, calls that would need a question return Refused without
  // asking, as after a dismissed one; the others go on as before.
  void refuseQuestions() { refused_.store(true); }

  // For the end of the process: a question on screen is dismissed (the
  // keyring takes it down), a call in flight is cancelled, the worker ends
  // after the queued calls (each then returns Unavailable at once), and
  // every later call returns Unavailable without reaching the service.
  // With a `grace`, calls already queued may first run for up to that
  // long, as long as none puts a question to the user (no new question is
  // asked once shutdown() began) or waits for a service to appear. Returns within `grace` and a
  // second or so; safe to call more than once.
  void shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  // Secrets kept in this instance's memory only (for the process-wide
  // instance: until the process ends), never on disk. An empty `secret`
  // forgets the entry. recall() fills `secret` and returns true when one is
  // kept under exactly these attributes.
  void remember(const Attributes& attributes, const std::string& secret);
  bool recall(const Attributes& attributes, std::string& secret);

 private:
  struct Service;
  using Task = std::function<void()>;

  void post(Task task);
  template <typename F>
  auto runWaiting(F&& f) -> decltype(f());
  void workerLoop();
  void workerMain();

  std::unique_ptr<Service> service_;  // used on the worker only
  std::atomic<bool> refused_{false};

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<Task> tasks_;
  std::thread worker_;
  std::thread::id workerId_;
  bool stopping_ = false;
  bool running_ = false;  // the worker runs a task

  std::mutex memoryMutex_;
  std::map<Attributes, std::string> memory_;
};

}  // namespace vx
