/*
 * Completes a set of sign-in services: each pointer, home folder or folder chooser left empty gets
 * its default, and whatever the caller set is kept.
 */
#include "app/ViewControllers/Login/LoginServices.h"

#include <QFileDialog>

#include "foundation/base/FileUtils.h"
#include "foundation/dispatch/BackgroundPool.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/store/DBAccessor.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

LoginServices LoginServices::resolved() const {
  LoginServices s = *this;
  if (!s.client) s.client = &MovariAPIClient::sharedClient();
  if (!s.store) s.store = &DBAccessor::sharedAccessor();
  if (!s.mainQueue) s.mainQueue = &MainQueue::shared();
  if (!s.background) s.background = &BackgroundPool::shared();
  if (s.homeDir.empty()) s.homeDir = getUserHomeDir();
  if (!s.chooseFolder) {
    s.chooseFolder = [](QWidget* parent,
                        const std::string& startDir) -> std::optional<std::string> {
      QString dir =
          QFileDialog::getExistingDirectory(parent, QString(), QString::fromStdString(startDir));
      // getExistingDirectory returns an empty string when the user cancels; callers see that as
      // nullopt.
      if (dir.isEmpty()) return std::nullopt;
      return dir.toStdString();
    };
  }
  return s;
}

}  // namespace vx
