// What the sign-in windows talk to. Null members mean the process's shared
// instances (the API client, the store, the main queue, the background pool,
// the user's home folder); tests pass their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace vx {

class DBAccessor;
class DispatchQueue;
class MovariAPIClient;

struct LoginServices {
  MovariAPIClient* client = nullptr;
  DBAccessor* store = nullptr;
  DispatchQueue* mainQueue = nullptr;   // results of blocking calls come back here
  DispatchQueue* background = nullptr;  // blocking service calls run here
  std::string homeDir;
  // Asks the user for a folder, starting in `startDir`; empty when cancelled.
  // The default is the toolkit's folder dialog, a child of `parent` (the
  // wizard), so it opens above the wizard, which stays on top.
  std::function<std::optional<std::string>(QWidget* parent, const std::string& startDir)>
      chooseFolder;

  // A copy with every null member replaced by its shared default.
  LoginServices resolved() const;
};

}  // namespace vx
