/*
 * Keeps one process-wide record of the signed-in user and runs a chooser sheet for one control at
 * a time. On the class side, initChooser stores the start-up block before it asks, and each answer
 * ends in takeAnswer, which updates the record, logs the client in and runs the block. On the
 * instance side, startChoosingWith builds a controller whose chosen lists are shared, not copied,
 * so ticks in the sheet show up here at once. continueChoosing reopens that same sheet, and
 * applyChoosing turns the lists into a link.
 */
#include "mailplugin/VXChooser.h"

#include <QDBusConnection>
#include <mutex>

#include "foundation/base/Log.h"
#include "mailplugin/UserHandOff.h"

namespace vx::mail {

namespace {

struct ClassState {
  std::mutex mutex;
  int64_t userID = 0;
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::function<void()> initSuccessBlock;
};

// Never destroyed, so a listing thread still reading tokens while the process exits finds a live
// mutex.
ClassState& classState() {
  static ClassState* state = new ClassState();
  return *state;
}

// Made on first use on the main thread; lives as long as the process.
UserHandOff& handOff() {
  static UserHandOff* h = new UserHandOff(QDBusConnection::sessionBus(), [](const UserAnswer& a) {
    VXChooser::takeAnswer(a.userID, a.accessToken, a.refreshToken);
  });
  return *h;
}

}  // namespace

int32_t VXChooser::initChooser(std::function<void()> block) {
  {
    auto& s = classState();
    std::lock_guard lock(s.mutex);
    s.initSuccessBlock = std::move(block);
  }
  // The code tells only whether VexaDrive runs now. The user arrives later through takeAnswer, so
  // after a return of 0 getUserID may still give 0.
  const int32_t code = checkValid();
  // Listening costs nothing and lets a VexaDrive started later sign the
  // plug-in in.
  handOff().listenForAnnouncements();
  if (code == kQVSuccess) initUserInfo();
  return code;
}

int32_t VXChooser::checkValid() {
  return handOff().isVexaDriveRunning() ? kQVSuccess : kVXAppNotRunning;
}

void VXChooser::initUserInfo() {
  handOff().listenForAnnouncements();
  handOff().ask();
}

int VXChooser::questionsAsked() { return handOff().questionsAsked(); }

void VXChooser::takeAnswer(int64_t userID, const std::optional<std::string>& accessToken,
                           const std::optional<std::string>& refreshToken) {
  std::function<void()> block;
  {
    auto& s = classState();
    std::lock_guard lock(s.mutex);
    s.userID = userID;
    s.accessToken = accessToken;
    s.refreshToken = refreshToken;
    block = s.initSuccessBlock;
  }
  PluginClient::sharedClient().loginWithUserID(userID, accessToken, refreshToken);
  // Run from a copy and outside the lock: the mutex is not recursive, so a block that calls
  // getUserID would otherwise deadlock. The client is logged in first, so the block can already
  // use it.
  if (block) block();
}

int64_t VXChooser::getUserID() {
  auto& s = classState();
  std::lock_guard lock(s.mutex);
  return s.userID;
}

std::optional<std::string> VXChooser::getAccessToken() {
  auto& s = classState();
  std::lock_guard lock(s.mutex);
  return s.accessToken;
}

std::optional<std::string> VXChooser::getRefreshToken() {
  auto& s = classState();
  std::lock_guard lock(s.mutex);
  return s.refreshToken;
}

VXChooser::VXChooser(PluginClient& client) : client_(client) {}

VXChooser::~VXChooser() = default;

// Also leaves the lists null, so a later applyChoosing reports kVXNothingChosen and
// continueChoosing does nothing.
void VXChooser::cleanChooser() {
  controller_.reset();
  chosenFolders_.reset();
  chosenFiles_.reset();
}

void VXChooser::startChoosingWith(int displayMode, int allowChosenType, int chooseMode,
                                  QWidget* sender, FinishBlock finishChoosingBlock,
                                  CompletionBlock completionBlock, FailedBlock failedBlock) {
  cleanChooser();
  sender_ = sender;
  finishChoosingBlock_ = std::move(finishChoosingBlock);
  completionBlock_ = std::move(completionBlock);
  failedBlock_ = std::move(failedBlock);
  // The constructor already starts the listing, but its result is queued to the main thread, so
  // the token callback set next is in place before any result is handled.
  controller_ = std::make_unique<VXChooserWindowController>(displayMode, allowChosenType,
                                                            chooseMode, client_);
  // A listing refused for the token means VexaDrive holds newer tokens.
  controller_->setOnTokenRefused([] { initUserInfo(); });
  chosenFolders_ = controller_->chosenFolders();
  chosenFiles_ = controller_->chosenFiles();
  QDialog* sheet = controller_->window();
  // Connected once per sheet; continueChoosing reopens the same sheet and relies on this
  // connection.
  connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
    // The compose window carries the sheet only while it is shown: closing
    // that window later must not take the chooser's sheet with it.
    const QSize size = sheet->size();
    sheet->setParent(nullptr, Qt::Dialog);
    sheet->resize(size);
    choosingDidEnd(result);
  });
  beginSheet();
}

void VXChooser::beginSheet() {
  QDialog* sheet = controller_->window();
  if (!sheet) return;
  QWidget* parentWindow = sender_ ? sender_->window() : nullptr;
  if (sheet->parentWidget() != parentWindow) {
    const QSize size = sheet->size();
    // Qt hides a widget when its parent changes, so this must come before open(). The window flags
    // keep the sheet a window of its own instead of a child drawn inside the parent.
    sheet->setParent(parentWindow, Qt::Sheet | Qt::Dialog);
    sheet->resize(size);
  }
  sheet->setWindowModality(parentWindow ? Qt::WindowModal : Qt::ApplicationModal);
  sheet->open();
}

void VXChooser::continueChoosing() {
  if (!controller_) return;
  controller_->reloadChosenData();
  beginSheet();
}

void VXChooser::choosingDidEnd(int returnCode) {
  if (returnCode == 1 && finishChoosingBlock_ && chosenFolders_ && chosenFiles_) {
    finishChoosingBlock_(*chosenFolders_, *chosenFiles_);
  }
}

void VXChooser::applyChoosing() {
  // One non-empty list is enough: a single file with no folder goes on to the request.
  if (!chosenFolders_ || !chosenFiles_ || (chosenFolders_->empty() && chosenFiles_->empty())) {
    if (failedBlock_) failedBlock_(kVXNothingChosen);
    return;
  }
  std::string link;
  std::string checkCode;
  const QVResult code =
      client_.getSharedLinksSyncFor(*chosenFolders_, *chosenFiles_, link, checkCode);
  if (code != kQVSuccess) {
    if (failedBlock_) failedBlock_(code);
    return;
  }
  if (completionBlock_) completionBlock_(link, checkCode);
}

}  // namespace vx::mail
