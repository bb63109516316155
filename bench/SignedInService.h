// Shared by the engine benchmarks: the local service running in this process
// with one account, a service client signed in to it whose completions run
// on a main queue bound to the thread that calls start() (that thread pumps
// the queue), and on request a store and a logger as the application has
// them after signing in. Members are destroyed in reverse order: logger,
// store, client, service, queue; callers stop the service themselves when
// its end must come at a given point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bench/SignedInStore.h"
#include "foundation/base/QVErrorCodes.h"
#include "foundation/base/QVLogger.h"
#include "foundation/dispatch/Clock.h"
#include "foundation/dispatch/MainQueue.h"
#include "foundation/store/DBAccessor.h"
#include "localservice/LocalService.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/ServiceConfig.h"

namespace vx::bench {

struct SignedInService {
  Clock& clock = Clock::system();
  MainQueue mainQueue{clock};
  std::unique_ptr<movari::local::LocalService> service;
  std::unique_ptr<MovariAPIClient> client;
  int64_t uid = 0;
  std::unique_ptr<DBAccessor> db;
  std::unique_ptr<QVLogger> logger;

  // Starts the service (plain HTTP, contents not recorded; its data below
  // `dataDir`, or where the service puts it by default when empty), adds
  // the account `name` and signs the client in to it. Returns why a step
  // failed, or "" when all went well; what was made stays for the destructor.
  std::string start(const std::string& dataDir, const std::string& name,
                    const std::string& password) {
    movari::local::ServiceOptions options;
    if (!dataDir.empty()) options.dataDir = dataDir;
    options.recordContents = false;
    options.enableHttps = false;
    service = std::make_unique<movari::local::LocalService>(options);
    if (!service->start()) return "the service did not start: " + service->lastError();
    uid = service->addAccount(name, password);

    mainQueue.bindToCurrentThread();
    client = std::make_unique<MovariAPIClient>(ServiceConfig::forService(service->baseURL(), ""),
                                               &mainQueue);
    client->setClientType(4);
    if (client->loginWithName(name, password, "ALL", std::nullopt) != kQVSuccess) {
      return "signing in failed";
    }
    client->setUserID(uid);
    return "";
  }

  // After start(): the store "<base>/store.db" signed in with `root` as the
  // sync folder, and the logger writing below "<base>/home". False when the
  // store cannot be opened (then no logger is made).
  bool openStore(const std::string& base, const std::string& root) {
    db = std::make_unique<DBAccessor>(base + "/store.db");
    if (!prepareSignedInStore(*db, uid, root)) return false;
    logger = std::make_unique<QVLogger>(base + "/home", clock, mainQueue, "bench");
    return true;
  }
};

}  // namespace vx::bench
