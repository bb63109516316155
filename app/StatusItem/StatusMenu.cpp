/*
 * Builds the two tray menus, signed out and signed in, and refreshes their changing parts as they
 * open. The constructor builds both once and hands them to the status item, while the objects kept
 * here go on owning them. Submenus refill on aboutToShow: recent files at once, quotas and network
 * drives again when a later answer arrives. Those answers, and the engine's after a pause or
 * resume, may come after this object is destroyed, so each checks a weak token before touching a
 * menu. The rest of the work is passed to the collaborators in deps_.
 */
#include "app/StatusItem/StatusMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <filesystem>

#include "app/StatusItem/BrisovaAboutWindowController.h"
#include "app/StatusItem/StatusTexts.h"
#include "foundation/base/QuotaFormat.h"
#include "foundation/base/StringFormat.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Trailing slashes are dropped first, so "/a/b/" gives "b". A text without a slash comes back
// whole, and "/" alone gives an empty name.
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Blocks until the user answers and returns 1 for the default button, -1 for the other one and 0
// for the alternate one. Escape counts as the alternate button, so dismissing the box also gives
// 0.
int runMessageBox(const FeedbackUploader::Alert& alert) {
  QMessageBox box;
  box.setIcon(QMessageBox::Question);
  box.setWindowTitle(q(alert.title));
  box.setText(q(alert.title));
  box.setInformativeText(q(alert.text));
  QPushButton* def = box.addButton(q(alert.defaultButton), QMessageBox::AcceptRole);
  QPushButton* other = box.addButton(q(alert.otherButton), QMessageBox::ActionRole);
  QPushButton* cancel = box.addButton(q(alert.alternateButton), QMessageBox::RejectRole);
  box.setDefaultButton(def);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == def) return 1;
  if (box.clickedButton() == other) return -1;
  return 0;
}

}  // namespace

StatusMenu::StatusMenu(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // A runAlert given by the caller takes the place of the real message box, so the answer can come
  // from elsewhere without a dialog.
  if (!deps_.runAlert) deps_.runAlert = runMessageBox;
  build();
}

// Defined here, where BrisovaAboutWindowController is a complete type, as the unique_ptr that
// holds the window needs in order to delete it.
StatusMenu::~StatusMenu() = default;

QAction* StatusMenu::addItem(QMenu* menu, const char* title, const char* name,
                             void (StatusMenu::*slot)()) {
  QAction* action = menu->addAction(QString::fromUtf8(title));
  action->setObjectName(name);
  // With `this` as the context object, Qt drops the connection when the StatusMenu is destroyed,
  // so a late trigger cannot reach it.
  connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
  return action;
}

void StatusMenu::build() {
  notLoggedIn_ = std::make_unique<QMenu>();
  notLoggedIn_->setObjectName("statusMenuForNotLogin");
  QAction* login = notLoggedIn_->addAction(QStringLiteral("登录..."));
  login->setObjectName("login");
  connect(login, &QAction::triggered, this, [this] { deps_.actions.login(); });
  notLoggedIn_->addSeparator();
  addItem(notLoggedIn_.get(), "帮助中心", "launchHelpCenter", &StatusMenu::launchHelpCenter);
  addItem(notLoggedIn_.get(), "关于Brisova", "about", &StatusMenu::about);
  notLoggedIn_->addSeparator();
  QAction* quitOut = notLoggedIn_->addAction(QStringLiteral("退出"));
  quitOut->setObjectName("quit");
  connect(quitOut, &QAction::triggered, this, [this] { deps_.actions.quit(); });

  loggedIn_ = std::make_unique<QMenu>();
  QMenu* m = loggedIn_.get();
  m->setObjectName("statusMenuForAlreadyLogin");
  // aboutToShow fires just before the menu is displayed, so changes made in the slot are already
  // visible when it opens.
  connect(m, &QMenu::aboutToShow, this, &StatusMenu::menuNeedsUpdate);
  addItem(m, "打开VexaDrive文件夹", "openRootDir", &StatusMenu::openRootDir);
  addItem(m, "访问Brisova网站", "launchWeb", &StatusMenu::launchWeb);
  m->addSeparator();
  recentFilesMenu_ = m->addMenu(QStringLiteral("最近同步的文件"));
  recentFilesMenu_->setObjectName("recentFilesMenu");
  connect(recentFilesMenu_, &QMenu::aboutToShow, this, &StatusMenu::updateRecentFilesMenu);
  quotasMenu_ = m->addMenu(QStringLiteral("空间使用情况"));
  quotasMenu_->setObjectName("quotasMenu");
  quotaQueryingMenuItem_ = quotasMenu_->addAction(QString::fromUtf8(kQueryingText));
  quotaQueryingMenuItem_->setObjectName("quotaQueryingMenuItem");
  // Disabled because the line only reports a state and has nothing to trigger.
  quotaQueryingMenuItem_->setEnabled(false);
  connect(quotasMenu_, &QMenu::aboutToShow, this, &StatusMenu::updateQuotasMenu);
  // Without a drives object the submenu is not created at all, and showSmbEntries relies on
  // smbMenu_ being null then.
  if (deps_.drives != nullptr) {
    smbMenu_ = m->addMenu(QStringLiteral("网络驱动器"));
    smbMenu_->setObjectName("smbMenu");
    connect(smbMenu_, &QMenu::aboutToShow, this, &StatusMenu::updateSmbMenu);
  }
  m->addSeparator();
  pauseOrResume_ = addItem(m, kPauseTitle, "pauseOrResumeMenuItem", &StatusMenu::pauseOrResume);
  immediatelySync_ =
      addItem(m, "立即同步", "immediatelySyncMenuItem", &StatusMenu::immediatelySync);
  m->addSeparator();
  castrel_ = m->addAction(QStringLiteral("屏幕投射..."));
  castrel_->setObjectName("castrelMenuItem");
  connect(castrel_, &QAction::triggered, this, [this] { deps_.actions.openCastrelWindow(); });
  QAction* prefs = m->addAction(QStringLiteral("偏好设置..."));
  prefs->setObjectName("mainSetting");
  connect(prefs, &QAction::triggered, this, [this] { deps_.actions.openPreferences(); });
  if (deps_.feedback != nullptr) {
    addItem(m, "反馈问题...", "submitLogs", &StatusMenu::submitLogs);
  }
  addItem(m, "帮助中心", "launchHelpCenter", &StatusMenu::launchHelpCenter);
  addItem(m, "关于Brisova", "about", &StatusMenu::about);
  m->addSeparator();
  QAction* quitIn = m->addAction(QStringLiteral("退出"));
  quitIn->setObjectName("quit");
  connect(quitIn, &QAction::triggered, this, [this] { deps_.actions.quit(); });

  // Gives the submenu its lines before it is opened for the first time.
  updateRecentFilesMenu();
  // Comes last, so the status item receives the menus complete. They are passed as plain pointers
  // and must stay alive here while it offers them.
  deps_.statusItem.setMenus(notLoggedIn_.get(), loggedIn_.get());
}

// ---- pause and resume ---------------------------------------------------

void StatusMenu::pauseOrResume() {
  // The engine calls back on its own queue, possibly after this menu is
  // gone: the hop to the main queue touches nothing of it until the liveness
  // check there.
  std::weak_ptr<int> alive = alive_;
  // Taken out of deps_ now, on the main thread, because deps_ goes away with this object. The
  // engine's callback then needs only this reference and the token.
  DispatchQueue& mainQueue = deps_.mainQueue;
  auto onMain = [&mainQueue, alive](std::function<void()> fn) {
    mainQueue.async([alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
  // The engine's state at the moment of the click decides the direction, not the item's title. The
  // item stays disabled until the engine answers, so a second click cannot ask for the opposite in
  // the middle of a change.
  if (!deps_.engine.isPaused()) {
    pauseOrResume_->setText(QString::fromUtf8(kPausingTitle));
    pauseOrResume_->setEnabled(false);
    // Stays hidden for the whole pause: only the end of a resume shows it again.
    immediatelySync_->setVisible(false);
    deps_.logger.setTooltipText(kTooltipError, kSyncPausingTooltip);
    deps_.engine.pause([this, onMain] {  // `this` is used only on the main queue
      onMain([this] {
        deps_.logger.setTooltipText(kTooltipError, kSyncPausedTooltip);
        deps_.statusItem.showPaused();
        pauseOrResume_->setText(QString::fromUtf8(kResumeTitle));
        pauseOrResume_->setEnabled(true);
      });
    });
  } else {
    pauseOrResume_->setText(QString::fromUtf8(kResumingTitle));
    pauseOrResume_->setEnabled(false);
    immediatelySync_->setVisible(false);
    deps_.engine.resume([this, onMain] {
      onMain([this] {
        pauseOrResume_->setText(QString::fromUtf8(kPauseTitle));
        pauseOrResume_->setEnabled(true);
        immediatelySync_->setVisible(true);
      });
    });
  }
}

void StatusMenu::immediatelySync() { deps_.engine.revertDiffCheckTime(); }

// ---- recent files -------------------------------------------------------

void StatusMenu::updateRecentFilesMenu() {
  // The lines and the paths are rebuilt together, since each line finds its path by its index in
  // recentFiles_.
  recentFilesMenu_->clear();
  recentFiles_.clear();
  if (deps_.loadRecentlyFiles) deps_.loadRecentlyFiles(recentFiles_);
  // With eight paths loaded, the first five are kept, at indexes 0 to 4. A shorter list is left as
  // it is.
  if (recentFiles_.size() > 5) recentFiles_.resize(5);
  if (recentFiles_.empty()) {
    recentFilesMenu_->addAction(QString::fromUtf8(kEmptyRecentFiles))->setEnabled(false);
    return;
  }
  for (size_t i = 0; i < recentFiles_.size(); ++i) {
    QAction* item = recentFilesMenu_->addAction(q(lastComponent(recentFiles_[i])));
    item->setData(static_cast<int>(i));
    std::error_code ec;
    // This overload reports trouble through `ec` instead of throwing. A file that is gone or
    // cannot be examined gives false, and its line is greyed out.
    item->setEnabled(std::filesystem::exists(recentFiles_[i], ec));
    const int index = static_cast<int>(i);
    connect(item, &QAction::triggered, this, [this, index] { recentFileClicked(index); });
  }
}

void StatusMenu::recentFileClicked(int index) {
  // The index was captured when the line was made, so it is checked against the list as it is now.
  if (index < 0 || static_cast<size_t>(index) >= recentFiles_.size()) return;
  deps_.opener.revealPath(recentFiles_[static_cast<size_t>(index)]);
}

// ---- quotas -------------------------------------------------------------

std::string StatusMenu::quotaLine(const QuotaInfo& quota) {
  if (quota.type == 1) {
    // The personal line takes three sizes, in the order current, recycle, maximum, and the shared
    // line below takes the name and two sizes. The arguments must keep the order of the
    // placeholders in the formats.
    return stringWithFormat(kPersonalQuotaFormat, getFormattedQuotaString(quota.currentQuota),
                            getFormattedQuotaString(quota.recyleQuota),
                            getFormattedQuotaString(quota.maxQuota));
  }
  // Team spaces, and any kind the service may add later, read as a shared
  // space with its name.
  return stringWithFormat(kGroupQuotaFormat, quota.name.value_or(std::string()),
                          getFormattedQuotaString(quota.currentQuota),
                          getFormattedQuotaString(quota.maxQuota));
}

void StatusMenu::setQuotaState(const std::string& text) {
  // Null means that the line was deleted by an earlier clear of the menu. It is then made anew and
  // put above whatever the menu shows.
  if (quotaQueryingMenuItem_ == nullptr) {
    quotaQueryingMenuItem_ = new QAction(quotasMenu_);
    quotaQueryingMenuItem_->setObjectName("quotaQueryingMenuItem");
    quotaQueryingMenuItem_->setEnabled(false);
    const auto actions = quotasMenu_->actions();
    // insertAction with a null position appends, which is right for an empty menu.
    quotasMenu_->insertAction(actions.isEmpty() ? nullptr : actions.first(),
                              quotaQueryingMenuItem_);
  }
  quotaQueryingMenuItem_->setText(q(text));
}

void StatusMenu::updateQuotasMenu() {
  // Figures from an earlier answer stay listed under this line until the new answer replaces them.
  setQuotaState(kQueryingText);
  std::weak_ptr<int> alive = alive_;
  deps_.client.getQuotaInfo(
      deps_.client.userID(), true,
      [this, alive](QVResult result, std::optional<std::vector<QuotaInfo>> quotas) {
        if (alive.expired()) return;
        if (result != kQVSuccess) {
          // Figures that could not be renewed are not shown as if current:
          // the failure line takes their place.
          quotasMenu_->clear();
          // clear() has deleted the line, so the pointer must be dropped first: setQuotaState
          // would otherwise write to a deleted action instead of making a new one.
          quotaQueryingMenuItem_ = nullptr;
          setQuotaState(kQueryFailedText);
        } else {
          // A success that brings no list is handled as an empty list, which leaves the submenu
          // without lines.
          updateQotasItemWithQotasInfo(quotas.value_or(std::vector<QuotaInfo>{}));
        }
        keepOnScreen(*quotasMenu_);
      });
}

void StatusMenu::updateQotasItemWithQotasInfo(const std::vector<QuotaInfo>& quotas) {
  quotasMenu_->clear();  // the state line too: it is deleted with the menu's actions
  quotaQueryingMenuItem_ = nullptr;
  for (const auto& quota : quotas) {
    QAction* line = quotasMenu_->addAction(q(quotaLine(quota)));
    line->setEnabled(false);
    // Sets the personal space apart from the others. When it is the only entry, no separator is
    // added.
    if (quota.type == 1 && quotas.size() > 1) quotasMenu_->addSeparator();
  }
  keepOnScreen(*quotasMenu_);
}

void StatusMenu::keepOnScreen(QMenu& menu) {
  // An open menu grows in place when its lines arrive after it was placed
  // (the quota answer comes after the menu opened with "查询中..."): moved
  // back inside the screen so no line is cut at its edge.
  if (!menu.isVisible() || menu.screen() == nullptr) return;
  // The size is brought up to date first, because the checks below must measure the menu with its
  // new lines.
  menu.resize(menu.sizeHint());
  const QRect screen = menu.screen()->availableGeometry();
  QRect frame = menu.geometry();
  if (frame.right() > screen.right()) {
    // A submenu that no longer fits to the right of its menu opens to its
    // left, as menus do at the screen's edge, instead of covering it.
    auto* parentMenu = qobject_cast<QMenu*>(menu.parentWidget());
    // Example: on a screen spanning 0 to 1919, a submenu 300 wide at 1700 ends at 1999. If its
    // parent starts at 1500, then 1500 - 300 = 1200 is still on the screen, so the submenu moves
    // there and ends at 1499, just beside the parent. Without that room it is set against the
    // right edge instead, from 1620 to 1919.
    if (parentMenu && parentMenu->isVisible() &&
        parentMenu->geometry().left() - frame.width() >= screen.left()) {
      frame.moveLeft(parentMenu->geometry().left() - frame.width());
    } else {
      frame.moveRight(screen.right());
    }
  }
  if (frame.bottom() > screen.bottom()) frame.moveBottom(screen.bottom());
  if (frame.left() < screen.left()) frame.moveLeft(screen.left());
  // Left and top are corrected last, so they win when the menu is larger than the screen. A menu
  // 1200 high on a screen from 0 to 1079 is first moved to top -120 and then to 0, which keeps its
  // first lines visible.
  if (frame.top() < screen.top()) frame.moveTop(screen.top());
  if (frame.topLeft() != menu.pos()) menu.move(frame.topLeft());
}

// ---- network drives -----------------------------------------------------

void StatusMenu::updateSmbMenu() {
  if (deps_.drives == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  // The entries returned at once are shown straight away, and a later call of the callback
  // replaces the whole list with its own.
  showSmbEntries(deps_.drives->updateSmbMenu([this, alive](std::vector<SmbMenuEntry> entries) {
    if (!alive.expired()) showSmbEntries(entries);
  }));
}

void StatusMenu::showSmbEntries(const std::vector<SmbMenuEntry>& entries) {
  if (smbMenu_ == nullptr) return;
  smbMenu_->clear();
  for (const auto& e : entries) {
    if (e.action == SmbMenuEntry::Action::Separator) {
      smbMenu_->addSeparator();
      continue;
    }
    QAction* item = smbMenu_->addAction(q(e.title));
    // An entry without an action is plain text, so it is disabled and gets no connection.
    if (e.action == SmbMenuEntry::Action::None) {
      item->setEnabled(false);
      continue;
    }
    // Copied because the entry belongs to the caller's list, which may be gone by the time the
    // line is clicked.
    const auto action = e.action;
    connect(item, &QAction::triggered, this, [this, action] { deps_.drives->perform(action); });
  }
}

// ---- pages, folders, windows --------------------------------------------

void StatusMenu::openRootDir() {
  const std::string root = deps_.engine.rootPath();
  // An empty path means there is no root folder to open, so the click does nothing.
  if (!root.empty()) deps_.opener.openPath(root);
}

void StatusMenu::launchWeb() { deps_.pages.launchWeb(); }

void StatusMenu::launchHelpCenter() { deps_.opener.openURL(deps_.pages.links().helpCenterURL()); }

void StatusMenu::about() {
  // The window is made on the first request and then kept, so later requests bring back the same
  // one, with the version and addresses it was made with.
  if (!aboutWC_) {
    aboutWC_ = std::make_unique<BrisovaAboutWindowController>(
        deps_.version, deps_.build, deps_.pages.links().homeURL() + kServiceAgreementLinkPath,
        deps_.opener);
  }
  aboutWC_->showWindow();
}

// Null until about() has run for the first time.
BrisovaAboutWindowController* StatusMenu::aboutWindow() const { return aboutWC_.get(); }

void StatusMenu::submitLogs() {
  if (deps_.feedback == nullptr) return;
  // The answer's code goes to the uploader unchanged, so a replacement for runAlert must use the
  // same values as runMessageBox: 1, -1 and 0.
  const int code = deps_.runAlert(deps_.feedback->submitAlert());
  deps_.feedback->submitLogsSheetDidEnd(code);
}

void StatusMenu::menuNeedsUpdate() {
  // Read again at each opening of the menu, so a shortcut changed in the meantime is shown
  // correctly.
  castrel_->setShortcut(QKeySequence(q(deps_.actions.castrelShortcutText())));
  // Qt may hide shortcuts in context menus, depending on the platform, so showing this one is
  // asked for explicitly.
  castrel_->setShortcutVisibleInContextMenu(true);
}

}  // namespace vx
