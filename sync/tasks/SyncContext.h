// Everything a sync task or engine part works with, handed in instead of
// reached through process-wide instances, so a test builds a whole world of
// its own (a store on a temp file, a client of a local service, a manual
// clock, a recording hub).
//
// Ownership: the context only refers; whoever builds it (the engine, or a
// test) owns every part and keeps it alive longer than every task and queue
// that holds the context. The parts keep their own threading rules.
#pragma once

namespace vx {

class Clock;
class DBAccessor;
class KeptOpenFiles;
class MovariAPIClient;
class QVLogger;
class RecordFileHelper;
class SyncHub;
class SyncSourceDataManager;
class TransferAssistant;

struct SyncContext {
  DBAccessor& db;
  MovariAPIClient& client;
  QVLogger& logger;
  Clock& clock;
  SyncHub& hub;
  SyncSourceDataManager& sources;
  RecordFileHelper& recentFiles;
  // The chunk mover of the task processor's lane 0; set before any file
  // task runs. A running task uses BaseTask::transfer(), its own lane's.
  TransferAssistant* transfer = nullptr;
  // Replaced files kept for a program that may still write into them;
  // null where nobody looks at them again (they then just stay kept).
  KeptOpenFiles* keptOpenFiles = nullptr;
};

}  // namespace vx
