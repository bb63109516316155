// The casting controller: casts the main screen either to a screen number
// the user types (mode 0) or to users a link named (mode 1), and owns the
// cast's state, its demo on the service, the push registration of the demo,
// the status polling of a desktop share, the capture and the windows.
//
// status(): 0 idle; 1 a desktop share waits for a viewer; 2 a cast to a
// screen number is under way or a desktop share is live.
//
// Safety: a share asked for by a link starts only after the user agreed in
// a dialog that names the invited users; nothing is captured before. A
// mode-0 cast captures nothing before the screen accepted the listen
// request: the capture starts after that success, and a failed listen
// request stops a capture of the attempt that is still running. Each
// mode-0 cast is one attempt: replies and timers of an attempt that has
// ended are dropped (a demo created for it is closed again); a number
// entered while the attempt's demo is being created makes no second demo
// (the listen request uses the number entered last). A capture that
// cannot start ends the cast with a message. A screen held by another demo
// is taken over once per listen request.
//
// The capture never holds the GUI thread: it is started on a queue of the
// controller's own (the result comes back on `mainQueue`), stopping only
// raises its stop flag, and it is freed off the GUI thread.
//
// Threading: the main thread only (the GUI thread, which runs `mainQueue`).
// Service replies arrive on the API client's completion queue, which must be
// that same queue. Timers (the 5-s poll, the 2-s shrink) run on `mainQueue`
// and so follow its clock.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casting/CaptureSession.h"
#include "casting/CastingStreamSettings.h"
#include "casting/QVCastrelCloseWindowController.h"
#include "casting/QVCastrelWindowController.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/DispatchQueue.h"
#include "foundation/dispatch/SerialQueue.h"
#include "sdk/Demo.h"

namespace vx {

class MovariAPIClient;
class MovariPushAPIClient;

class QVCastrel : public QVCastrelWindowControllerDelegate {
 public:
  using Notifier = std::function<void(const std::string& title, const std::string& message)>;

  struct Dependencies {
    MovariAPIClient* api = nullptr;
    MovariPushAPIClient* push = nullptr;  // the casting instance of the push channel
    DispatchQueue* mainQueue = nullptr;
    Clock* clock = nullptr;
    CastingStreamSettings stream;
    CaptureFactory makeCapture;
    Notifier notify;  // may be empty
    bool animate = true;
  };

  explicit QVCastrel(Dependencies deps);
  ~QVCastrel() override;
  QVCastrel(const QVCastrel&) = delete;
  QVCastrel& operator=(const QVCastrel&) = delete;

  // The process-wide controller on the shared client, the casting push
  // instance, the main queue and LiveScreen captures. Made on first use, on
  // the GUI thread.
  static QVCastrel& sharedCastrel();
  // Where casting notifications go (the shell wires the desktop notifier).
  void setNotifier(Notifier notify) { deps_.notify = std::move(notify); }

  // The menu entry and the hot key: mode 0; while a cast runs, shows the
  // close tab again.
  void showInputWindow();
  // A share asked for by a link: asks the user first (a dialog naming each
  // user once, whose default button and first focus is the cancel button).
  // 1 when a cast is live (nothing asked), kQVInvalidArgument for no or
  // non-positive identifiers, else 0; also 0 for a link that comes while a
  // question is open: it is logged and dropped, the open question stays.
  int32_t startShareWithUsers(const std::vector<int64_t>& ids);

  // 1 while status 2 (nothing changes), else 0 (see the state table).
  int32_t startForType(uint32_t type, const std::vector<std::string>& quenbyIDs);
  int32_t toggleForType(uint32_t type, const std::vector<std::string>& quenbyIDs);

  uint32_t status() const { return castrelStatus_; }
  uint32_t currentType() const { return currentCastrelType_; }

  // For tests: the windows and dialogs now shown (null when none).
  QVCastrelWindowController* inputWindow() const { return inputWC_.get(); }
  QVCastrelCloseWindowController* closeWindow() const { return castrelCloseWC_.get(); }
  QMessageBox* switchAlert() const { return alert_; }
  QMessageBox* shareQuestion() const { return question_; }
  const std::optional<Demo>& currentDemo() const { return currentDemo_; }

  // QVCastrelWindowControllerDelegate
  void castrelWindowControllerDidCloseWindow(QVCastrelWindowController* wc) override;
  void castrelWindowControllerDidHideInputWindow(QVCastrelWindowController* wc,
                                                 bool willShowCloseWindow) override;
  void castrelWindowControllerDidEnterScreenNumber(QVCastrelWindowController* wc,
                                                   const std::string& number) override;

 private:
  void sheetDidEnd(int returnCode);
  void beginScreenNumberCast();
  void createDemo();
  void connectClientWithOccupy(bool occupy);
  // The screen accepted the demo: captures its stream, then tells the user
  // the cast is live and shrinks the input window 2 s later.
  void startScreenNumberCapture(uint64_t attempt);
  void shareDemoWithStreamID(const std::string& streamID);
  void checkSharedStreamIDStatus(const std::string& streamID, uint64_t share);
  void handleShareStatus(const std::string& streamID, uint64_t share, int32_t code,
                         const nlohmann::json& result);
  // Makes the capture of `streamID` and starts it on the starter queue;
  // `done` runs later on the main queue with whether it started, unless the
  // capture was stopped or replaced meanwhile.
  void startRecordScreen(const std::string& streamID, std::function<void(bool)> done);
  void registerPushWithDemoId(int64_t demoId);
  void unregisterPush();
  void closeCurrentDemo();
  void closeShareScreen();
  void initAndShowCloseWindw();
  void closeWindowDidClick();
  void stopCapture();
  void post(const std::string& message);
  std::string newStreamID();
  void sendCloseDemo(Demo demo);
  static std::string getErrorDescription(QVResult code);

  Dependencies deps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  uint32_t castrelStatus_ = 0;
  uint32_t currentCastrelType_ = 0;
  uint32_t tempType_ = 0;
  std::vector<std::string> tempQuenbyIDs_;
  std::vector<std::string> quenbyIDs_;
  std::optional<Demo> currentDemo_;
  std::string currentScreenNumber_;
  // The stream of `currentDemo_` (the capture publishes it once a screen
  // accepted the demo).
  std::string demoStreamID_;
  std::string streamID_;
  std::shared_ptr<CaptureSession> capture_;
  // The stream the running capture publishes ("" when none).
  std::string captureStreamID_;
  // The attempt whose creation request awaits its reply (0: none). A
  // reply of an ended attempt closes the demo it made.
  uint64_t demoCreationAttempt_ = 0;
  std::unique_ptr<QVCastrelWindowController> inputWC_;
  std::unique_ptr<QVCastrelCloseWindowController> castrelCloseWC_;
  QPointer<QMessageBox> alert_;
  QPointer<QMessageBox> question_;
  // The mode-0 attempt (bumped when one begins and when it ends) and the
  // desktop share now offered (bumped per share); replies carry the value
  // they were sent under.
  uint64_t attempt_ = 0;
  uint64_t share_ = 0;
  // Starts captures away from the GUI thread; declared last, so it is shut
  // down (in the destructor) while everything its tasks use still exists.
  SerialQueue starter_{"com.halvorn.castrel.start"};
};

}  // namespace vx
