// The service's two network drives ("group" and "personal", over SMB through
// GVfs): the check that mounts them, its schedule, and the content of the
// network-drive submenu.
//
// The check runs on its own serial queue ("com.movari.smbMountQueue"), so
// checks never overlap. It probes the host, reads the signed-in user's
// settings, asks whether the account has the personal drive, and mounts
// what is missing with the password fetched from the service (handed to gio
// on standard input only). `sambaStatus` becomes 1 only when every drive
// that should be mounted is mounted: the group drive, and the personal
// drive when the account has it. A forced check (the service says the
// password changed) fetches the password first and unmounts only once it
// has one to mount again with.
//
// Schedule: checkSMBStatus() runs the first check 10 s later and then
// every hour until a check finds or makes the drives complete. Timer state
// lives on the main queue; call checkSMBStatus and the actions from the main
// thread, setupForSambaRemountIfNecessary from any thread.
//
// Ownership: every reference in Deps must outlive this object; destroying it
// stops the timer (its queued steps find it gone).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/SignedInPages.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/dispatch/DispatchQueue.h"

namespace vx {

class DBAccessor;
class MovariAPIClient;

inline constexpr std::chrono::seconds kCheckSMBTimer{3600};
inline constexpr std::chrono::seconds kFirstSMBCheckDelay{10};

// One line of the network-drive submenu.
struct SmbMenuEntry {
  enum class Action { None, Separator, OpenGroup, OpenPersonal, AddPersonal, SetFromWeb };
  std::string title;
  Action action = Action::None;
  bool operator==(const SmbMenuEntry&) const = default;
};

class NetworkDrives {
 public:
  struct Deps {
    DBAccessor& db;
    MovariAPIClient& client;
    DispatchQueue& mountQueue;  // serial: the checks
    DispatchQueue& mainQueue;   // the timer and the submenu results
    DispatchQueue& background;  // the submenu query
    DesktopOpener& opener;
    SignedInPages& pages;
    // The probe's target; the host is the network drives' host.
    std::string host;
    std::string probePort = "12345";
    long probeTimeoutSeconds = 2;
  };

  explicit NetworkDrives(Deps deps);
  ~NetworkDrives();
  NetworkDrives(const NetworkDrives&) = delete;
  NetworkDrives& operator=(const NetworkDrives&) = delete;

  // Schedules the first check and the hourly timer unless the timer runs.
  void checkSMBStatus();
  void setupForSamba() { setupForSambaRemountIfNecessary(false); }
  // Queues one check; returns at once. `done` (optional) runs on the mount
  // queue when the check ended.
  void setupForSambaRemountIfNecessary(bool force, std::function<void()> done = {});
  // True while the hourly timer is armed (main thread).
  bool isTimerRunning() const;

  // The check itself, on the caller's thread (the mount queue in the app).
  void runCheck(bool force);

  bool isSMBHostReachable() const;
  static bool isSMBGruopAlreadyExist();
  static bool isSMBPersonalAlreadyExist();
  bool isPersonalEnabled() const;
  // Reverses the characters, decodes Base64 and reads UTF-8; nullopt when
  // any step fails.
  static std::optional<std::string> decryptPassword(const std::string& transport);

  // The submenu: starts a check and returns the placeholder at once;
  // `ready` gets the real entries on the main queue.
  std::vector<SmbMenuEntry> updateSmbMenu(std::function<void(std::vector<SmbMenuEntry>)> ready);
  // The query behind it, on the caller's thread.
  std::vector<SmbMenuEntry> querySmbMenu() const;

  void perform(SmbMenuEntry::Action action);
  void openSmbGroup();
  void openSmbPersonal();
  void addSmbPersonal();
  void setSmbFromWeb();

  std::string groupServerURL() const;
  std::string personalServerURL() const;

 private:
  void armTimer(uint64_t generation);
  void invalidateTimer();

  Deps deps_;
  // Timer state: main queue only. A generation ends an armed timer.
  uint64_t timerGeneration_ = 0;
  bool timerArmed_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
