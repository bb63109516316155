/*
 * Runs the preferences window: three panes under a toolbar, filled from the window's own copies of
 * the settings records. User actions go on to the store, the login entry, the mail plug-in or the
 * callbacks in actions_. The check boxes are wired to clicked and not to toggled, so code can set
 * them without starting an action. Sheets and alerts open without blocking, and their result
 * arrives later in a handler, where 1 means go ahead and other codes change nothing.
 */
#include "app/ViewControllers/Settings/MainSettingWindowController.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <filesystem>

#include "app/Integration/MailPluginInstall.h"
#include "app/Integration/QVShortCutManager.h"
#include "app/ViewControllers/Settings/ExcludeDirForms.h"
#include "app/ViewControllers/Settings/LimitSpeedWindowController.h"
#include "app/ViewControllers/Settings/ProxyWindowController.h"
#include "app/ViewControllers/Settings/SettingsTexts.h"
#include "app/ViewControllers/Settings/ShortcutRecorder.h"
#include "foundation/base/DesktopUtils.h"
#include "foundation/base/Log.h"
#include "foundation/store/DBAccessor.h"
#include "platform/qt/SheetFocus.h"
#include "platform/qt/WindowCloseKeys.h"

namespace vx {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The name of the folder that holds the sync folder: for /home/a/VexaDrive/
// it is "a".
std::string holderName(const std::string& rootDir) {
  std::filesystem::path p(rootDir);
  // A path ending in a slash has an empty last component, so this first parent_path only strips
  // the slash: /home/a/VexaDrive/ becomes /home/a/VexaDrive. The one below then climbs to /home/a.
  if (!rootDir.empty() && rootDir.back() == '/') p = p.parent_path();
  std::string name = p.parent_path().filename().string();
  // A sync folder right under the file system root, such as /VexaDrive/, has a parent without a
  // file name, so "/" is shown. An empty rootDir ends here as well.
  return name.empty() ? "/" : name;
}

// Appends to the layout, so the order of the calls is the order on screen.
QCheckBox* addCheck(QWidget* parent, QVBoxLayout* layout, const char* name, const char* title) {
  auto* box = new QCheckBox(QString::fromUtf8(title), parent);
  box->setObjectName(name);
  layout->addWidget(box);
  return box;
}

}  // namespace

MainSettingWindowController::MainSettingWindowController(GlobalSettingInfo globalSettingInfo,
                                                         UserSettingInfo userSettingInfo,
                                                         UserInfo userInfo, SettingsActions actions,
                                                         MainSettingDependencies deps,
                                                         QWidget* parent)
    : QMainWindow(parent),
      globalSettingInfo_(std::move(globalSettingInfo)),
      userSettingInfo_(std::move(userSettingInfo)),
      userInfo_(std::move(userInfo)),
      actions_(std::move(actions)),
      deps_(std::move(deps)) {
  setObjectName("MainSettingWindowController");
  setWindowTitle(QStringLiteral("偏好设置"));
  platform::closeOnWindowKeys(this);
  // Dependencies the caller left empty get the real implementation here; the ones already set
  // stay, which lets a caller run the window without dialogs or changes to the desktop.
  if (!deps_.chooseFolder) {
    deps_.chooseFolder = [this](const std::string& start) -> std::optional<std::string> {
      QString dir = QFileDialog::getExistingDirectory(
          this, QStringLiteral("选择同步文件夹的新位置"), qs(start));
      // The dialog reports a cancel as an empty string, which must not be taken for a folder.
      if (dir.isEmpty()) return std::nullopt;
      return dir.toStdString();
    };
  }
  if (!deps_.addFavoriteItem)
    deps_.addFavoriteItem = [](const std::string& f) { addFavoriteItemInFinder(f); };
  if (!deps_.removeFavoriteItem) {
    deps_.removeFavoriteItem = [](const std::string& f) { removeFavoriteItemInFinder(f); };
  }
  // Only add is tested, and all three callbacks are replaced together. A caller that sets add must
  // therefore set remove too, because startOnStartup calls it without a check; exists may stay
  // empty.
  if (!deps_.loginItems.add) deps_.loginItems = LoginItemSwitch::forThisApplication();

  toolbar = new QToolBar(this);
  toolbar->setObjectName("toolbar");
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar->setIconSize(QSize(32, 32));
  // A main window's context menu offers to hide its toolbars. The hidden toggle action and the
  // context menu policy below keep this one, the user's way between the panes, on screen.
  toolbar->toggleViewAction()->setVisible(false);
  setContextMenuPolicy(Qt::NoContextMenu);
  addToolBar(toolbar);
  // An action group is exclusive by default, so checking one toolbar item unchecks the other two.
  auto* group = new QActionGroup(this);
  struct Item {
    // A reference to the member pointer, so the loop below assigns generalToolbarItem and the
    // others through the table.
    QAction*& action;
    const char* identifier;
    const char* label;
    const char* toolTip;
    QStyle::StandardPixmap icon;
    void (MainSettingWindowController::*slot)();
  };
  Item items[] = {
      {generalToolbarItem, kGeneralToolbarItemIdentifier, "通用", "通用设置",
       QStyle::SP_ComputerIcon, &MainSettingWindowController::generalSetting},
      {accountToolbarItem, kAccountToolbarItemIdentifier, "账户", "账户设置",
       QStyle::SP_DirHomeIcon, &MainSettingWindowController::accountSetting},
      {advanceToolbarItem, kAdvanceToolbarItemIdentifier, "高级", "高级设置",
       QStyle::SP_FileDialogDetailedView, &MainSettingWindowController::advanceSetting},
  };
  for (auto& item : items) {
    item.action =
        toolbar->addAction(style()->standardIcon(item.icon), QString::fromUtf8(item.label));
    item.action->setObjectName(item.identifier);
    item.action->setToolTip(QString::fromUtf8(item.toolTip));
    item.action->setCheckable(true);
    group->addAction(item.action);
    // Copied because the lambda outlives the local table; a captured reference to item would
    // dangle.
    auto slot = item.slot;
    // triggered doesn't follow from setChecked, so showPane can check an item without being called
    // again.
    connect(item.action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
  }

  myContentView = new QWidget(this);
  myContentView->setObjectName("myContentView");
  auto* host = new QVBoxLayout(myContentView);
  host->setContentsMargins(20, 16, 20, 16);
  setCentralWidget(myContentView);
  buildGeneralPane();
  buildAccountPane();
  buildAdvancePane();
  // Needs the widgets of all three panes, so it must come after the builders.
  load();
  setFixedSize(520, 340);
}

MainSettingWindowController::~MainSettingWindowController() = default;

// The pane is built hidden and outside the host layout, and showPane puts it in. Its boxes get
// their values later, in load.
void MainSettingWindowController::buildGeneralPane() {
  generalView = new QWidget(myContentView);
  generalView->hide();
  generalView->setObjectName("generalView");
  auto* v = new QVBoxLayout(generalView);
  v->setContentsMargins(0, 0, 0, 0);
  showDesktopNotifyButton = addCheck(generalView, v, "showDesktopNotifyButton", "显示桌面通知");
  startOnStartupButton =
      addCheck(generalView, v, "startOnStartupButton", "登录系统时自动启动 VexaDrive");
  enableLanSyncButton = addCheck(generalView, v, "enableLanSyncButton", "启用局域网同步");
  v->addSpacing(12);

  auto* folder = new QGroupBox(QStringLiteral("同步文件夹"), generalView);
  auto* f = new QFormLayout(folder);
  auto* row = new QHBoxLayout();
  moveRootDirButton = new QComboBox(folder);
  moveRootDirButton->setObjectName("moveRootDirButton");
  moveRootDirButton->setMinimumWidth(200);
  moveRootDirButton->addItem(QString());  // curRootDirMenuItem, titled at load
  moveRootDirButton->insertSeparator(1);
  moveRootDirButton->addItem(QStringLiteral("其他…"));
  movingProgressIndicator = new QProgressBar(folder);
  movingProgressIndicator->setObjectName("movingProgressIndicator");
  movingProgressIndicator->setRange(0, 0);  // spinning
  movingProgressIndicator->setTextVisible(false);
  movingProgressIndicator->setFixedSize(60, 14);
  movingProgressIndicator->hide();
  row->addWidget(moveRootDirButton);
  row->addWidget(movingProgressIndicator);
  row->addStretch(1);
  f->addRow(QStringLiteral("位置："), row);
  selectSyncButton = new QPushButton(QStringLiteral("选择性同步…"), folder);
  selectSyncButton->setObjectName("selectSyncButton");
  f->addRow(QStringLiteral("同步内容："), selectSyncButton);
  v->addWidget(folder);
  v->addStretch(1);

  connect(showDesktopNotifyButton, &QCheckBox::clicked, this, [this] { showDesktopNotify(); });
  connect(startOnStartupButton, &QCheckBox::clicked, this, [this] { startOnStartup(); });
  connect(enableLanSyncButton, &QCheckBox::clicked, this, [this] { enableLanSync(); });
  // activated comes from the user's choice and not from setCurrentIndex, so retitleRootDirItem
  // doesn't start a move. The separator counts as an item: the entries are 0, 1 and 2, and count()
  // - 1 gives 2, the last one.
  connect(moveRootDirButton, &QComboBox::activated, this, [this](int index) {
    if (index == moveRootDirButton->count() - 1) moveRootDir();
  });
  connect(selectSyncButton, &QPushButton::clicked, this, [this] { selectSync(); });
}

void MainSettingWindowController::buildAccountPane() {
  accountView = new QWidget(myContentView);
  accountView->hide();
  accountView->setObjectName("accountView");
  auto* v = new QVBoxLayout(accountView);
  v->setContentsMargins(0, 0, 0, 0);
  // Each pair holds the address of a member pointer, so the loop can create the label and store it
  // in the member. The order of the pairs is the order on screen.
  for (auto [label, name] : {std::pair{&loginNameTextField, "loginNameTextField"},
                             std::pair{&displayNameTextField, "displayNameTextField"},
                             std::pair{&computerNameTextField, "computerNameTextField"}}) {
    *label = new QLabel(accountView);
    (*label)->setObjectName(name);
    (*label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(*label);
  }
  v->addSpacing(8);
  smbCheckbox = addCheck(accountView, v, "smbCheckbox", "网络驱动器已挂载");
  smbCheckbox->setEnabled(false);  // shown only; it has no action here
  v->addSpacing(8);
  auto* row = new QHBoxLayout();
  unlinkButton = new QPushButton(QStringLiteral("登出账号…"), accountView);
  unlinkButton->setObjectName("unlinkButton");
  row->addWidget(unlinkButton);
  row->addStretch(1);
  v->addLayout(row);
  v->addStretch(1);
  connect(unlinkButton, &QPushButton::clicked, this, [this] { unlink(); });
}

void MainSettingWindowController::buildAdvancePane() {
  advanceView = new QWidget(myContentView);
  advanceView->hide();
  advanceView->setObjectName("advanceView");
  auto* v = new QVBoxLayout(advanceView);
  v->setContentsMargins(0, 0, 0, 0);
  httpsProtectionButton = addCheck(advanceView, v, "httpsProtectionButton", "使用 HTTPS 加密传输");
  mailIntegrationCheckBox = addCheck(advanceView, v, "mailIntegrationCheckBox", "启用邮件集成");
  v->addSpacing(8);
  auto* net = new QHBoxLayout();
  limitBandwidthButton = new QPushButton(QStringLiteral("带宽设置…"), advanceView);
  limitBandwidthButton->setObjectName("limitBandwidthButton");
  useProxyButton = new QPushButton(QStringLiteral("代理设置…"), advanceView);
  useProxyButton->setObjectName("useProxyButton");
  net->addWidget(limitBandwidthButton);
  net->addWidget(useProxyButton);
  net->addStretch(1);
  v->addLayout(net);
  v->addSpacing(8);
  auto* key = new QHBoxLayout();
  key->addWidget(new QLabel(QStringLiteral("投屏快捷键："), advanceView));
  shortcutRecorder = new ShortcutRecorder(advanceView);
  key->addWidget(shortcutRecorder);
  key->addStretch(1);
  v->addLayout(key);
  v->addStretch(1);

  connect(httpsProtectionButton, &QCheckBox::clicked, this, [this] { httpsProtection(); });
  connect(mailIntegrationCheckBox, &QCheckBox::clicked, this, [this] { mailIntegrationClicked(); });
  connect(limitBandwidthButton, &QPushButton::clicked, this, [this] { limitBandwidth(); });
  connect(useProxyButton, &QPushButton::clicked, this, [this] { useProxy(); });
  shortcutRecorder->setOnChanged([this](ShortcutRecorder* sender) {
    if (sender == shortcutRecorder) registerHotKey();
  });
}

// Copies the records into the widgets and opens the window on the general pane. The mail box is
// not set here; advanceSetting does that when its pane is opened.
void MainSettingWindowController::load() {
  showPane(generalView, generalToolbarItem);
  showDesktopNotifyButton->setChecked(globalSettingInfo_.isDesktopNotify);
  startOnStartupButton->setChecked(deps_.loginItems.exists ? deps_.loginItems.exists()
                                                           : globalSettingInfo_.isAutoRun);
  enableLanSyncButton->setChecked(globalSettingInfo_.isLanSync);
  httpsProtectionButton->setChecked(globalSettingInfo_.isHttpsProtection);
  loginNameTextField->setText(QString::fromUtf8(kLoginNameString) + qs(userSettingInfo_.name));
  displayNameTextField->setText(QString::fromUtf8(kDisplayNameString) + qs(userInfo_.name));
  computerNameTextField->setText(QString::fromUtf8(kComputerNameString) +
                                 qs(globalSettingInfo_.computerName));
  retitleRootDirItem();
  // Only status 1 counts as mounted; any other value leaves the box clear.
  smbCheckbox->setChecked(userSettingInfo_.sambaStatus == 1);
  // Without a manager the demo combination is shown, and registerHotKey then returns without doing
  // anything.
  KeyCombo combo = deps_.shortCutManager ? deps_.shortCutManager->storedOrDefaultCombo()
                                         : QVShortCutManager::demoKeyCombo();
  shortcutRecorder->setKeyCombo(combo.keyCode, combo.modifiers);
}

// Entry 0 shows just the holder's name, and the tooltip carries the full path. Going back to index
// 0 matters after the user picked the last entry, which the combo box would otherwise go on
// showing as the location.
void MainSettingWindowController::retitleRootDirItem() {
  moveRootDirButton->setItemText(0, qs(holderName(userSettingInfo_.rootDir)));
  moveRootDirButton->setItemData(0, qs(userSettingInfo_.rootDir), Qt::ToolTipRole);
  moveRootDirButton->setCurrentIndex(0);
}

// ---- Panes ----------------------------------------------------------------

void MainSettingWindowController::showPane(QWidget* pane, QAction* item) {
  // Done even when the pane is already up, so that toolbar and pane agree when the call comes from
  // code, as in load, and not from a click.
  item->setChecked(true);
  if (curContentView_ == pane) return;
  // The cast relies on the constructor giving myContentView a QVBoxLayout.
  auto* host = static_cast<QVBoxLayout*>(myContentView->layout());
  // Every pane stays a child of the host view (so the window owns all
  // three); only the shown one is in its layout.
  if (curContentView_) {
    // Leaving the layout doesn't change the parent, so the pane must also be hidden or it would
    // stay visible at its old place under the new one.
    host->removeWidget(curContentView_);
    curContentView_->hide();
  }
  curContentView_ = pane;
  host->addWidget(pane);
  pane->show();
}

void MainSettingWindowController::generalSetting() { showPane(generalView, generalToolbarItem); }

void MainSettingWindowController::accountSetting() { showPane(accountView, accountToolbarItem); }

void MainSettingWindowController::advanceSetting() {
  if (curContentView_ == advanceView) return;
  // Read each time the pane is opened, so a plug-in installed or removed in the meantime shows
  // correctly. The return above skips the query while the pane is already up.
  if (deps_.mailInstall) mailIntegrationCheckBox->setChecked(deps_.mailInstall->mailIntegration());
  showPane(advanceView, advanceToolbarItem);
}

// ---- Switches ---------------------------------------------------------------

void MainSettingWindowController::setGlobal(const char* key, bool on) {
  // Switches are stored as the texts "1" and "0". Without a store nothing is written, and
  // globalSettingInfo_ is left as it is in either case.
  if (deps_.store) (void)deps_.store->setGlobalSetting(key, on ? "1" : "0");
}

void MainSettingWindowController::showDesktopNotify() {
  Qt::CheckState state = showDesktopNotifyButton->checkState();
  // A partly checked box is neither on nor off, so nothing is stored for it. startOnStartup,
  // enableLanSync and httpsProtection have the same guard.
  if (state == Qt::PartiallyChecked) return;
  setGlobal("isDesktopNotify", state == Qt::Checked);
}

void MainSettingWindowController::startOnStartup() {
  Qt::CheckState state = startOnStartupButton->checkState();
  if (state == Qt::PartiallyChecked) return;
  bool on = state == Qt::Checked;
  // The login entry is changed before the setting is stored. If add fails, say with ENOENT because
  // the executable's path is unknown, isAutoRun keeps its old value.
  int rc = on ? deps_.loginItems.add() : deps_.loginItems.remove();
  if (rc != 0) {
    // Only a change that happened is recorded; the box shows what is true.
    VXLogError("start at login could not be switched %@ (errno %d)", on ? "on" : "off", rc);
    // setChecked doesn't emit clicked, so putting the box back doesn't run this handler again.
    startOnStartupButton->setChecked(!on);
    return;
  }
  setGlobal("isAutoRun", on);
}

void MainSettingWindowController::enableLanSync() {
  Qt::CheckState state = enableLanSyncButton->checkState();
  if (state == Qt::PartiallyChecked) return;
  setGlobal("isLanSync", state == Qt::Checked);
}

void MainSettingWindowController::httpsProtection() {
  Qt::CheckState state = httpsProtectionButton->checkState();
  if (state == Qt::PartiallyChecked) return;
  // Goes to the callback alone; unlike the three switches above, this one writes nothing through
  // setGlobal.
  if (actions_.setHttps) actions_.setHttps(state == Qt::Checked);
}

void MainSettingWindowController::mailIntegrationClicked() {
  if (!deps_.mailInstall) return;
  bool box = mailIntegrationCheckBox->isChecked();
  // Asked again at the click, because the state may have changed since the pane was opened. When
  // box and installer already agree, neither branch below runs and nothing is installed or
  // removed.
  bool integration = deps_.mailInstall->mailIntegration();
  if (box && !integration) {
    if (!deps_.mailInstall->setMailIntegration(true)) {
      // The plug-in could not be installed: the box shows it is off.
      mailIntegrationCheckBox->setChecked(false);
    }
  } else if (!box && integration) {
    (void)deps_.mailInstall->setMailIntegration(false);
  }
}

void MainSettingWindowController::registerHotKey() {
  if (!deps_.shortCutManager) return;
  // The manager decides whether the combination is taken. On true the recorder already shows what
  // the user pressed, so there is nothing left to update.
  if (deps_.shortCutManager->registerDemoHotKeystroke(actions_.openCastrelWindow,
                                                      shortcutRecorder->keyCode(),
                                                      shortcutRecorder->modifierFlags())) {
    return;
  }
  // Refused: the recorder shows the shortcut still in use, and the user is
  // told why the new one did not take.
  const KeyCombo kept = deps_.shortCutManager->storedOrDefaultCombo();
  shortcutRecorder->setKeyCombo(kept.keyCode, kept.modifiers);
  // Must follow the reset of the recorder, because the message takes its text from there. The
  // alert has one button and no callback, as nothing depends on the answer.
  openAlert(QString::fromUtf8(kHotKeyRefusedTitle),
            QString::fromUtf8(kHotKeyRefusedBody).arg(shortcutRecorder->text()),
            QString::fromUtf8(kOKString), QString(), nullptr);
}

// ---- Sheets and alerts ------------------------------------------------------

QMessageBox* MainSettingWindowController::openAlert(const QString& message,
                                                    const QString& informative,
                                                    const QString& defaultButton,
                                                    const QString& alternateButton,
                                                    std::function<void(int)> ended) {
  // Returns as soon as the alert is on screen; the answer comes later through ended, as 1 for the
  // default button and 0 otherwise. An empty alternateButton gives an alert with one button, and
  // ended may be null.
  auto* alert = new QMessageBox(this);
  alert->setObjectName("alert");
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(QMessageBox::Warning);
  alert->setText(message);
  alert->setInformativeText(informative);
  QPushButton* def = alert->addButton(defaultButton, QMessageBox::AcceptRole);
  def->setObjectName("defaultButton");
  alert->setDefaultButton(def);
  if (!alternateButton.isEmpty()) {
    QPushButton* alt = alert->addButton(alternateButton, QMessageBox::RejectRole);
    alt->setObjectName("alternateButton");
    // Escape and closing the window act as the alternate button, so dismissing a question counts
    // as 0 and never confirms it.
    alert->setEscapeButton(alt);
  }
  // Wide enough that the informative text wraps in two or three lines.
  if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
    // A message box takes its size from its layout, so a plain resize would not last. An empty
    // row, 380 pixels wide and 0 high across all columns, forces the width instead.
    grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  // The alert is deleted once it closes, so the returned pointer must not be used after that.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  platform::returnKeyboardWhenSheetEnds(alert);
  // With buttons added by hand, the number in the signal is not the 1 or 0 used here, so the
  // clicked button is compared instead. The captured pointers hold because the alert emits this
  // before its deferred deletion, and this as context ends the connection if the window goes
  // first.
  connect(alert, &QMessageBox::finished, this, [alert, def, ended = std::move(ended)](int) {
    int code = alert->clickedButton() == def ? 1 : 0;
    if (ended) ended(code);
  });
  currentAlert_ = alert;
  alert->open();
  return alert;
}

// Only asks; the logout itself happens in sheetDidEnd, once the default button was chosen.
void MainSettingWindowController::unlink() {
  openAlert(QString::fromUtf8(kUnlinkConfirmTitleString),
            QString::fromUtf8(kUnlinkConfirmBodyString), QString::fromUtf8(kUnlinkString),
            QString::fromUtf8(kCancelString),
            [this](int code) { sheetDidEnd(code, kUnlinkSheetContextString); });
}

void MainSettingWindowController::limitBandwidth() {
  // Edits an earlier cancelled sheet left in the record are dropped.
  if (deps_.store) (void)deps_.store->getUserSettingInfo(userSettingInfo_);
  // A closed sheet stays alive because its delete-on-close attribute is turned off below, so the
  // previous one is removed here before its successor takes the pointer.
  if (limitSpeedWC_) limitSpeedWC_->deleteLater();
  // The sheet edits userSettingInfo_ itself and not a copy, so limitBandSettingDidEnd finds the
  // new values there without asking the sheet.
  limitSpeedWC_ = new LimitSpeedWindowController(userSettingInfo_, this);
  limitSpeedWC_->setWindowModality(Qt::WindowModal);
  limitSpeedWC_->setAttribute(Qt::WA_DeleteOnClose, false);
  platform::returnKeyboardWhenSheetEnds(limitSpeedWC_);
  connect(limitSpeedWC_, &QDialog::finished, this,
          [this](int code) { limitBandSettingDidEnd(code); });
  limitSpeedWC_->open();
}

void MainSettingWindowController::useProxy() {
  // The whole record is handed back to the store after Update. Without this fresh read, old copies
  // of the other fields could replace newer ones.
  if (deps_.store) (void)deps_.store->getUserSettingInfo(userSettingInfo_);
  if (proxyWC_) proxyWC_->deleteLater();
  proxyWC_ = new ProxyWindowController(userSettingInfo_, this);
  proxyWC_->setWindowModality(Qt::WindowModal);
  platform::returnKeyboardWhenSheetEnds(proxyWC_);
  connect(proxyWC_, &QDialog::finished, this, [this](int code) { proxySettingDidEnd(code); });
  proxyWC_->open();
}

// Runs however the sheet ends. With any code but 1 the edits stay in userSettingInfo_ unsaved, and
// the next limitBandwidth or useProxy reads the stored row over them.
void MainSettingWindowController::limitBandSettingDidEnd(int returnCode) {
  if (returnCode != 1) return;
  // The row is written first: the engine reads it afresh.
  if (deps_.store) (void)deps_.store->setUserSettingInfo(userSettingInfo_);
  if (actions_.updateBandwidthSetting) actions_.updateBandwidthSetting();
}

void MainSettingWindowController::proxySettingDidEnd(int returnCode) {
  if (returnCode != 1) return;
  // Same order as in limitBandSettingDidEnd: the record is stored before the callback is told of
  // the change.
  if (deps_.store) (void)deps_.store->setUserSettingInfo(userSettingInfo_);
  if (actions_.updateProxySetting) actions_.updateProxySetting();
}

// Picks the next step by the context string. Selective sync passes through twice: its sheet ends
// with the sheet context and opens a confirmation, whose answer returns with the alert context and
// only then hands over the folders. Any code but 1 stops the chain at that point.
void MainSettingWindowController::sheetDidEnd(int returnCode, const std::string& context) {
  if (returnCode != 1 || context.empty()) return;
  if (context == kSelectSheetContextString) {
    openAlert(QString::fromUtf8(kSelectiveSyncConfirmTitleString),
              QString::fromUtf8(kSelectiveSyncConfirmBodyString), QString::fromUtf8(kUpdateString),
              QString::fromUtf8(kCancelString),
              [this](int code) { sheetDidEnd(code, kSelectAlertContextString); });
  } else if (context == kUnlinkSheetContextString) {
    if (actions_.logout) actions_.logout();
  } else if (context == kSelectAlertContextString) {
    // The root loses its last character because each entry brings its own leading slash:
    // /home/a/VexaDrive/ and /docs/ give /home/a/VexaDrive/docs/. rootDir must therefore end in a
    // slash, or the folder's name would lose a letter.
    std::vector<std::string> stored =
        excludeDirsToStoredForm(excludeDirs_, userSettingInfo_.rootDir);
    // The full list goes to the callback; this method doesn't store it.
    if (actions_.selectSyncChanged) actions_.selectSyncChanged(std::move(stored));
  }
}

}  // namespace vx
