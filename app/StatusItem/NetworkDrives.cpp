/*
 * Keeps a group and a personal SMB share of one host mounted and builds the menu that opens them.
 * A main-queue timer repeats the check until the drives are in place; runCheck does the work on
 * the mount queue and stores its outcome as sambaStatus, which the menu query, run on the
 * background queue, reads back. Queued jobs carry a weak reference to alive_ and leave the object
 * alone once it has expired.
 */
#include "app/StatusItem/NetworkDrives.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>

#include "app/StatusItem/SmbProbe.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/base/Log.h"
#include "foundation/records/UserSettingInfo.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// Goes by a directory being present at the path; the error_code overload turns a failed lookup
// into false instead of an exception.
bool isMountedAt(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

NetworkDrives::NetworkDrives(Deps deps) : deps_(std::move(deps)) {}

NetworkDrives::~NetworkDrives() = default;

std::string NetworkDrives::groupServerURL() const { return "smb://" + deps_.host + "/group"; }
std::string NetworkDrives::personalServerURL() const { return "smb://" + deps_.host + "/personal"; }

void NetworkDrives::checkSMBStatus() {
  if (timerArmed_) return;
  timerArmed_ = true;
  // Ties the pending callbacks to this arming. If it is armed as 5, a stop makes it 6 and the next
  // arming 7, so a callback still holding 5 returns without rearming and the old chain does not
  // run beside the new one.
  const uint64_t generation = ++timerGeneration_;
  std::weak_ptr<int> alive = alive_;
  deps_.mainQueue.after(kFirstSMBCheckDelay, [this, alive, generation] {
    if (alive.expired() || generation != timerGeneration_) return;
    setupForSamba();
    armTimer(generation);
  });
}

// Each delay fires once and queues the next, so the chain lasts only while the generation stays
// the same.
void NetworkDrives::armTimer(uint64_t generation) {
  std::weak_ptr<int> alive = alive_;
  deps_.mainQueue.after(kCheckSMBTimer, [this, alive, generation] {
    if (alive.expired() || generation != timerGeneration_) return;
    setupForSamba();
    armTimer(generation);
  });
}

// runCheck calls this from the mount queue, so the change is handed to the main queue, where the
// timer callbacks read the generation. A callback queued ahead of it still does one more check.
void NetworkDrives::invalidateTimer() {
  std::weak_ptr<int> alive = alive_;
  deps_.mainQueue.async([this, alive] {
    if (alive.expired()) return;
    ++timerGeneration_;
    timerArmed_ = false;
  });
}

bool NetworkDrives::isTimerRunning() const { return timerArmed_; }

// `done` runs even when the object is gone and the check was skipped, so it must not rely on a
// check having taken place.
void NetworkDrives::setupForSambaRemountIfNecessary(bool force, std::function<void()> done) {
  std::weak_ptr<int> alive = alive_;
  deps_.mountQueue.async([this, alive, force, done = std::move(done)] {
    if (!alive.expired()) runCheck(force);
    if (done) done();
  });
}

bool NetworkDrives::isSMBHostReachable() const {
  return !deps_.host.empty() && probeHost(deps_.host, deps_.probePort, deps_.probeTimeoutSeconds);
}

bool NetworkDrives::isSMBGruopAlreadyExist() { return isMountedAt(localSambaGroupPath()); }
bool NetworkDrives::isSMBPersonalAlreadyExist() { return isMountedAt(localSambaPersonalPath()); }

// A failed plugin request reads as not enabled, so callers then deal with the group drive alone.
bool NetworkDrives::isPersonalEnabled() const {
  std::vector<QVPlugin> plugins;
  if (deps_.client.getPluginInfo(plugins) != kQVSuccess) return false;
  return std::any_of(plugins.begin(), plugins.end(),
                     [](const QVPlugin& p) { return p.pluginType == 2 && p.status == 1; });
}

// The transport form is Base64 text written backwards: "jJWY" is reversed to "YWJj", which decodes
// to "abc". Malformed Base64 or bytes that are not UTF-8 give nullopt rather than a partly decoded
// password.
std::optional<std::string> NetworkDrives::decryptPassword(const std::string& transport) {
  QString text = QString::fromUtf8(transport.data(), static_cast<qsizetype>(transport.size()));
  std::reverse(text.begin(), text.end());
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString result = utf8.decode(*decoded);
  if (utf8.hasError()) return std::nullopt;
  return result.toStdString();
}

void NetworkDrives::runCheck(bool force) {
  if (!isSMBHostReachable()) return;
  UserSettingInfo settings;
  if (deps_.db.loadCurUserSettingInfo(settings) != kQVSuccess) return;
  const bool personalEnabled = isPersonalEnabled();
  const bool on = settings.sambaStatus == 1;
  const bool groupMissing = !isSMBGruopAlreadyExist();
  const bool personalMissing = personalEnabled && !isSMBPersonalAlreadyExist();
  // A status other than 1 goes on even when the drives are present, so that the stored status can
  // catch up below.
  if (on && !groupMissing && !personalMissing && !force) {
    invalidateTimer();
    return;
  }

  // The password comes first: a forced remount must not take the drives
  // down when it then has nothing to mount them with.
  std::string transport;
  const QVResult fetched = deps_.client.getPluginPassword(transport);
  std::optional<std::string> password;
  if (fetched == kQVSuccess) password = decryptPassword(transport);
  const bool havePassword = password && !password->empty();

  if (force && havePassword) (void)removeFavoriteVolumeInFinder();
  // Failure is assumed: 0 is stored unless every mount needed succeeds, and the timer is then left
  // as it was, so an armed one tries again.
  settings.sambaStatus = 0;
  if (havePassword) {
    // Stays true when no mount is needed, so present drives with a status of 0 end up as 1. `&=`
    // does not short-circuit: after a failed group mount the personal one is still tried.
    bool complete = true;
    if (force || groupMissing) {
      complete &= addFavoriteVolumeInFinder(settings.name, *password, groupServerURL(),
                                            localSambaGroupPath(), "Group") == kQVSuccess;
    }
    if (personalEnabled && (force || personalMissing)) {
      complete &= addFavoriteVolumeInFinder(settings.name, *password, personalServerURL(),
                                            localSambaPersonalPath(), "Personal") == kQVSuccess;
    }
    if (complete) {
      settings.sambaStatus = 1;
      invalidateTimer();
    }
  }
  deps_.db.setUserSettingInfo(settings);
}

// The order of the tests decides the entry: a password that is not found leads to the web setup
// even while the host is unreachable, and the drives are offered only once the status is 1. Blocks
// on requests and the host probe, so updateSmbMenu runs it in the background.
std::vector<SmbMenuEntry> NetworkDrives::querySmbMenu() const {
  using A = SmbMenuEntry::Action;
  UserSettingInfo settings;
  (void)deps_.db.loadCurUserSettingInfo(settings);
  std::string transport;
  const QVResult fetched = deps_.client.getPluginPassword(transport);
  if (fetched == kQVSourceNotFound) return {{kSmbOpenAccess, A::SetFromWeb}};
  if (fetched != kQVSuccess) return {{kQueryFailedText, A::None}};
  if (!isSMBHostReachable()) return {{kSmbUnavailable, A::None}};
  // Loaded after the slow request and probe, since runCheck may have stored a new status
  // meanwhile.
  UserSettingInfo again;
  (void)deps_.db.loadCurUserSettingInfo(again);
  if (again.sambaStatus != 1) return {{kSmbPreparing, A::None}};
  if (isPersonalEnabled()) {
    return {{kSmbPersonal, A::OpenPersonal}, {kSmbGroup, A::OpenGroup}};
  }
  return {{kSmbGroup, A::OpenGroup}, {"", A::Separator}, {kSmbCreatePersonal, A::AddPersonal}};
}

// Returns a placeholder at once; the real entries reach `ready` later on the main queue, or not at
// all if the object is gone by then.
std::vector<SmbMenuEntry> NetworkDrives::updateSmbMenu(
    std::function<void(std::vector<SmbMenuEntry>)> ready) {
  setupForSamba();
  std::weak_ptr<int> alive = alive_;
  deps_.background.async([this, alive, ready = std::move(ready)] {
    if (alive.expired()) return;
    auto entries = querySmbMenu();
    deps_.mainQueue.async([alive, ready, entries = std::move(entries)] {
      if (!alive.expired() && ready) ready(entries);
    });
  });
  return {{kQueryingText, SmbMenuEntry::Action::None}};
}

void NetworkDrives::perform(SmbMenuEntry::Action action) {
  switch (action) {
    case SmbMenuEntry::Action::OpenGroup:
      openSmbGroup();
      break;
    case SmbMenuEntry::Action::OpenPersonal:
      openSmbPersonal();
      break;
    case SmbMenuEntry::Action::AddPersonal:
      addSmbPersonal();
      break;
    case SmbMenuEntry::Action::SetFromWeb:
      setSmbFromWeb();
      break;
    default:
      break;
  }
}

void NetworkDrives::openSmbGroup() { deps_.opener.openPath(localSambaGroupPath()); }
void NetworkDrives::openSmbPersonal() { deps_.opener.openPath(localSambaPersonalPath()); }

void NetworkDrives::addSmbPersonal() {
  deps_.pages.launchUrlWithAutoLogin(deps_.pages.links().networkDriveSettingsURL(), {});
}

void NetworkDrives::setSmbFromWeb() {
  deps_.pages.launchUrlWithAutoLogin(deps_.pages.links().networkDriveSettingsURL(),
                                     {{"operation", "setPassword"}});
}

}  // namespace vx
