// The plug-in's facade for choosing.
//
// Class side: the user the plug-in works for. initChooser() checks that
// VexaDrive runs, asks it for the user and tokens (UserHandOff.h) and hands
// every accepted answer to the plug-in's client, then runs the start-up
// block. It listens for VexaDrive's start-up announcement whether or not
// VexaDrive runs at that moment, so a VexaDrive started later still signs
// the plug-in in. The user and tokens are guarded by a lock: they are
// written on the main thread and read by listings on other threads.
//
// Instance side: one choosing run. It makes the sheet (which starts
// listing), shares the sheet's chosen lists, shows the sheet window-modal on
// the window of the control that started the run, and runs the finish block
// when the sheet ends with OK. A listing refused for the token asks
// VexaDrive again.
//
// Threading: main thread, except the class-side getters (any thread).
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailplugin/PluginClient.h"
#include "mailplugin/VXChooserWindowController.h"

namespace vx::mail {

inline constexpr QVResult kVXAppNotRunning = -33;
inline constexpr QVResult kVXNothingChosen = -4;

class VXChooser : public QObject {
  Q_OBJECT
 public:
  using FinishBlock =
      std::function<void(const std::vector<QVDirInfo>&, const std::vector<QVFileInfo>&)>;
  using CompletionBlock = std::function<void(const std::string& link, const std::string& code)>;
  using FailedBlock = std::function<void(int32_t code)>;

  // ---- Class side ----
  // Keeps `block` (run after each answer), checks VexaDrive and asks it when
  // it runs. Returns 0, or kVXAppNotRunning (-33).
  static int32_t initChooser(std::function<void()> block);
  static int32_t checkValid();
  static void initUserInfo();
  static int64_t getUserID();
  static std::optional<std::string> getAccessToken();
  static std::optional<std::string> getRefreshToken();
  // The number of questions sent to VexaDrive so far.
  static int questionsAsked();
  // Applies one answer (what an accepted reply or announcement does).
  static void takeAnswer(int64_t userID, const std::optional<std::string>& accessToken,
                         const std::optional<std::string>& refreshToken);

  // ---- Instance side ----
  explicit VXChooser(PluginClient& client = PluginClient::sharedClient());
  ~VXChooser() override;

  void startChoosingWith(int displayMode, int allowChosenType, int chooseMode, QWidget* sender,
                         FinishBlock finishChoosingBlock, CompletionBlock completionBlock,
                         FailedBlock failedBlock);
  // Precondition: a run was started.
  void continueChoosing();
  void choosingDidEnd(int returnCode);
  void cleanChooser();
  void applyChoosing();
  void discardChoosing() { cleanChooser(); }

  VXChooserWindowController* chooserWindowController() const { return controller_.get(); }
  const VXChooserWindowController::ChosenFolders& chosenFolders() const { return chosenFolders_; }
  const VXChooserWindowController::ChosenFiles& chosenFiles() const { return chosenFiles_; }

 private:
  void beginSheet();

  PluginClient& client_;
  std::unique_ptr<VXChooserWindowController> controller_;
  QPointer<QWidget> sender_;
  FinishBlock finishChoosingBlock_;
  CompletionBlock completionBlock_;
  FailedBlock failedBlock_;
  VXChooserWindowController::ChosenFolders chosenFolders_;
  VXChooserWindowController::ChosenFiles chosenFiles_;
};

}  // namespace vx::mail
