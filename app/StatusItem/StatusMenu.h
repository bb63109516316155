// The two status menus and everything their items do.
//
// Not signed in: sign in (the open sign-in window), help centre, About,
// quit. Signed in: open the root folder, the web site (signed in), the
// recent files, quota and network-drive submenus, pause/resume with its
// intermediate titles, immediate sync, casting (with its hot key), the
// preferences, feedback, help centre, About, quit.
//
// Submenus are rebuilt each time they are about to show: recent files from
// the recent-files record (at most five; an entry whose file is gone shows
// disabled), quotas from the service (the menu always shows the current
// state: "查询中..." while asking, the failure line alone after a failure,
// the lines alone after a success; an open submenu that grows is moved back
// inside the screen), network drives from
// NetworkDrives.
//
// Threading: main thread; engine and service callbacks hop back to the main
// queue. Ownership: the menus are owned here; every reference in Deps must
// outlive this object.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/StatusItem/DesktopOpener.h"
#include "app/StatusItem/FeedbackUploader.h"
#include "app/StatusItem/NetworkDrives.h"
#include "app/StatusItem/SignedInPages.h"
#include "app/StatusItem/StatusItemController.h"
#include "app/StatusItem/StatusMenuActions.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "sdk/QuotaInfo.h"

class QAction;

namespace vx {

class BrisovaAboutWindowController;
class MovariAPIClient;

class StatusMenu : public QObject {
  Q_OBJECT

 public:
  // Shows the feedback question; returns 1 (default button), 0 (cancel) or
  // -1 (the other button).
  using RunAlertFn = std::function<int(const FeedbackUploader::Alert&)>;

  struct Deps {
    StatusItemController& statusItem;
    StatusMenuActions& actions;
    SyncMenuEngine& engine;
    QVLogger& logger;
    MovariAPIClient& client;
    DispatchQueue& mainQueue;
    SignedInPages& pages;
    DesktopOpener& opener;
    std::function<void(std::vector<std::string>&)> loadRecentlyFiles;
    NetworkDrives* drives = nullptr;       // no network-drive submenu when null
    FeedbackUploader* feedback = nullptr;  // no feedback item when null
    RunAlertFn runAlert;                   // default: a modal message box
    std::string version;                   // About window
    std::string build;
  };

  explicit StatusMenu(Deps deps, QObject* parent = nullptr);
  ~StatusMenu() override;

  QMenu* statusMenuForNotLogin() const { return notLoggedIn_.get(); }
  QMenu* statusMenuForAlreadyLogin() const { return loggedIn_.get(); }
  QMenu* recentFilesMenu() const { return recentFilesMenu_; }
  QMenu* quotasMenu() const { return quotasMenu_; }
  QMenu* smbMenu() const { return smbMenu_; }
  QAction* pauseOrResumeMenuItem() const { return pauseOrResume_; }
  QAction* immediatelySyncMenuItem() const { return immediatelySync_; }
  QAction* castrelMenuItem() const { return castrel_; }

  // ---- What the menus' items and submenus do ----
  void pauseOrResume();
  void immediatelySync();
  void updateRecentFilesMenu();
  void recentFileClicked(int index);
  void updateQuotasMenu();
  void updateQotasItemWithQotasInfo(const std::vector<QuotaInfo>& quotas);
  void updateSmbMenu();
  void showSmbEntries(const std::vector<SmbMenuEntry>& entries);
  void openRootDir();
  void launchWeb();
  void launchHelpCenter();
  void about();
  void submitLogs();
  // The signed-in menu is about to show (the casting item's hot key).
  void menuNeedsUpdate();

  BrisovaAboutWindowController* aboutWindow() const;
  const std::vector<std::string>& recentFiles() const { return recentFiles_; }

  // The quota lines' texts.
  static std::string quotaLine(const QuotaInfo& quota);

 private:
  void build();
  QAction* addItem(QMenu* menu, const char* title, const char* name, void (StatusMenu::*slot)());
  void setQuotaState(const std::string& text);
  static void keepOnScreen(QMenu& menu);

  Deps deps_;
  std::unique_ptr<QMenu> notLoggedIn_;
  std::unique_ptr<QMenu> loggedIn_;
  QMenu* recentFilesMenu_ = nullptr;
  QMenu* quotasMenu_ = nullptr;
  QMenu* smbMenu_ = nullptr;
  QAction* pauseOrResume_ = nullptr;
  QAction* immediatelySync_ = nullptr;
  QAction* castrel_ = nullptr;
  QAction* quotaQueryingMenuItem_ = nullptr;
  std::vector<std::string> recentFiles_;
  std::unique_ptr<BrisovaAboutWindowController> aboutWC_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
