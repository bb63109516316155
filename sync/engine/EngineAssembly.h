// The whole sync engine wired together over a store, a service client, a
// logger, a clock and a hub the owner provides: the push client and the
// server listener, the local listener on the inotify watcher, the sync
// sources, the recent files, the replaced files kept for a program still
// writing into them, the context and the sync manager. Used by the
// engine test program and the end-to-end tests; the application builds the
// same parts around its own hub.
//
// Threading: build and destroy on one thread; call stop() before
// destruction (it shuts the manager down and stops both listeners).
// Ownership: the given parts must outlive the assembly.
#pragma once

#include <memory>

#include "sdk/MovariAPIClient.h"
#include "sdk/MovariPushAPIClient.h"
#include "sync/engine/ChangeListeners.h"
#include "sync/engine/LocalDiffListener.h"
#include "sync/engine/ServerDiffListener.h"
#include "sync/engine/SyncManager.h"
#include "sync/tasks/KeptOpenFiles.h"
#include "sync/tasks/RecordFileHelper.h"
#include "sync/tasks/SyncContext.h"
#include "sync/tasks/SyncSourceDataManager.h"

namespace vx {

class EngineAssembly {
 public:
  EngineAssembly(
      DBAccessor& db, MovariAPIClient& client, QVLogger& logger, Clock& clock, SyncHub& hub,
      DispatchQueue& pushQueue,
      LocalDiffListener::WatcherFactory watcherFactory = LocalDiffListener::inotifyWatcherFactory())
      : push(client, client.config().pushURL, pushQueue),
        server(push, hub, clock),
        local(clock, std::move(watcherFactory)),
        listeners(local, server,
                  [this] {
                    if (manager) manager->errorCallback(-45);
                  }),
        recent(db),
        sources(db, client, &listeners, &recent),
        ctx{db, client, logger, clock, hub, sources, recent, nullptr, &keptOpenFiles},
        manager(std::make_unique<SyncManager>(ctx, local, server)) {}

  ~EngineAssembly() { stop(); }

  void stop() {
    if (!manager) return;
    manager->shutdown();
    sources.stop();
    local.flush();
    manager.reset();
  }

  MovariPushAPIClient push;
  ServerDiffListener server;
  LocalDiffListener local;
  ChangeListeners listeners;
  RecordFileHelper recent;
  SyncSourceDataManager sources;
  KeptOpenFiles keptOpenFiles;
  SyncContext ctx;
  std::unique_ptr<SyncManager> manager;
};

}  // namespace vx
