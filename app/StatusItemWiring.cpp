/*
 * Converts menu states between the shell's enum and the status item's, and forwards the menu's
 * sync commands. Pause and resume go through SyncEngine, which remembers who paused; the other two
 * engine calls reach the manager directly and must allow for its absence before the first start
 * and after shutdown.
 */
#include "app/StatusItemWiring.h"

#include <QAction>
#include <QKeySequence>

#include "app/Integration/QVShortCutManager.h"
#include "foundation/base/Log.h"
#include "sync/engine/EngineAssembly.h"

namespace vx {

void StatusItemAdapter::setMenuState(StatusMenuState state) {
  switch (state) {
    case StatusMenuState::None:
      item_.setMenuState(StatusItemMenu::None);
      break;
    case StatusMenuState::NotLoggedIn:
      item_.setMenuState(StatusItemMenu::NotLoggedIn);
      break;
    case StatusMenuState::LoggedIn:
      item_.setMenuState(StatusItemMenu::LoggedIn);
      break;
  }
}

StatusMenuState StatusItemAdapter::menuState() const {
  switch (item_.menuState()) {
    case StatusItemMenu::NotLoggedIn:
      return StatusMenuState::NotLoggedIn;
    case StatusItemMenu::LoggedIn:
      return StatusMenuState::LoggedIn;
    case StatusItemMenu::None:
      break;
  }
  return StatusMenuState::None;
}

// A throwaway action receives the key, so the text comes from the same call that sets up a menu
// item. Without a shortcut the result is "".
std::string castrelShortcutText(const QVShortCutManager& shortcuts) {
  QAction item;
  shortcuts.setKeyEquivalentForCastrelMenuItem(item);
  return item.shortcut().toString(QKeySequence::PortableText).toStdString();
}

bool EngineMenuAdapter::isPaused() const {
  EngineAssembly* engine = engine_.assembly();
  return engine && engine->manager && engine->manager->isPaused();
}

// Pausing the manager directly would leave the user's pause unrecorded, and the store's recovery
// would then resume syncing.
void EngineMenuAdapter::pause(std::function<void()> paused) {
  engine_.pauseByUser(std::move(paused));
}

void EngineMenuAdapter::resume(std::function<void()> resumed) {
  engine_.resumeByUser(std::move(resumed));
}

// Without a manager the request is dropped, not kept for the next start.
void EngineMenuAdapter::revertDiffCheckTime() {
  EngineAssembly* engine = engine_.assembly();
  if (engine && engine->manager) engine->manager->revertDiffCheckTime();
}

}  // namespace vx
