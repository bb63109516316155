// The sign-in windows as the hub sees them: the first-run wizard and the
// password re-confirmation window. The application plugs in the real
// windows; tests and the headless check plug in their own.
//
// Callbacks: `loginFinished` runs once, on the main thread, when the user
// leaves the wizard's last page; `confirmed` runs once, on the main thread,
// after a successful password confirmation (its argument is the code of
// that sign-in, 0); `logout` and `quit` are the confirmation window's other
// two ways out. The hub closes a window through close...() when it is done.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/records/CandidateUser.h"
#include "foundation/records/UserLoginInfo.h"

namespace vx {

class LoginUi {
 public:
  struct ConfirmActions {
    std::function<void(int32_t code)> confirmed;
    std::function<void()> logout;
    std::function<void()> quit;
  };

  virtual ~LoginUi() = default;

  // Opens the wizard with the accounts known on this computer.
  virtual void showWizard(std::vector<CandidateUser> candidates,
                          std::function<void(const UserLoginInfo&)> loginFinished) = 0;
  virtual bool isWizardOpen() const = 0;
  // Brings the open wizard to the front (floating, focused).
  virtual void raiseWizard() = 0;
  virtual void closeWizard() = 0;

  // Opens the confirmation window for the stored account `userName`.
  virtual void showConfirmUser(std::string userName, ConfirmActions actions) = 0;
  virtual bool isConfirmOpen() const = 0;
  virtual void raiseConfirm() = 0;
  virtual void closeConfirm() = 0;
};

}  // namespace vx
