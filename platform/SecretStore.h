// A small wrapper around the desktop's Secret Service (libsecret): store,
// look up and clear one secret identified by a set of text attributes.
//
// Whether a Secret Service answers is decided once per instance, at first
// use: the session bus named by DBUS_SESSION_BUS_ADDRESS (or
// $XDG_RUNTIME_DIR/bus) must be reachable and the name
// "org.freedesktop.secrets" owned or activatable there. The probe and every
// call are bounded by a time-out, so a missing or stuck service reports
// Unavailable/Failed instead of hanging. Secrets never reach the log.
//
// Threading: all methods may be called from any thread; calls are serialised
// by an internal lock.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vx {

class SecretStore {
 public:
  enum class Result { Ok, NotFound, Unavailable, Failed };
  using Attributes = std::map<std::string, std::string>;

  // `schemaName` groups this application's secrets in the keyring;
  // `timeout` bounds the probe and each call.
  explicit SecretStore(std::string schemaName = "com.halvorn.VexaDrive",
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The process-wide instance.
  static SecretStore& shared();

  // True when a Secret Service answered the probe (run on first use).
  bool isAvailable();

  // Stores (or replaces) the secret under the attributes, labelled `label`.
  Result store(const Attributes& attributes, const std::string& label, const std::string& secret);
  // Fills `secret` when one is stored under exactly these attributes.
  Result lookup(const Attributes& attributes, std::string& secret);
  // Removes every secret stored under the attributes; Ok also when none was.
  Result clear(const Attributes& attributes);

  // Secrets the service did not take, kept in this instance's memory only
  // (for the process-wide instance: until the process ends), never on disk.
  // An empty `secret` forgets the entry. recall() fills `secret` and returns
  // true when one is kept under exactly these attributes.
  void remember(const Attributes& attributes, const std::string& secret);
  bool recall(const Attributes& attributes, std::string& secret);

 private:
  bool probe();

  const std::string schemaName_;
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::optional<bool> available_;
  std::map<Attributes, std::string> memory_;
};

}  // namespace vx
