// Screen casting as the shell reaches it: the casting hot key and menu item
// open the screen-number window, and a vexadrive: link with "hid=" asks to
// share the desktop with the users it names.
//
// startShareWithUsers() returns 0 when the share was taken up (the casting
// side asks the user first), kQVInvalidArgument when the link names no
// usable user (nothing is shown), and another non-zero code when casting is
// busy (a cast is under way) or not available; the shell then tells the
// user. The
// identifiers are passed as the link gave them ("" for an empty part).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

class CastingEntry {
 public:
  virtual ~CastingEntry() = default;
  [[nodiscard]] virtual int32_t startShareWithUsers(const std::vector<std::string>& userIDs) = 0;
  virtual void showInputWindow() = 0;
  // 0 idle, 1 a desktop share waits for a viewer, 2 a cast or a live share
  // is under way.
  virtual int32_t status() const = 0;
};

// A stand-in for tests of the shell: every share is refused as busy and the
// input window does not open. Records what it was asked.
class UnavailableCastingEntry final : public CastingEntry {
 public:
  int32_t startShareWithUsers(const std::vector<std::string>& userIDs) override {
    shares.push_back(userIDs);
    return shareResult;
  }
  void showInputWindow() override { ++inputWindowRequests; }
  int32_t status() const override { return 2; }

  std::vector<std::vector<std::string>> shares;
  int32_t shareResult = 2;
  int inputWindowRequests = 0;
};

}  // namespace vx
