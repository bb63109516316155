/*
 * Answers the token-protected calls under /api/backup/ by translating request fields into
 * operations on the backup store and its records into JSON. Most calls on an existing backup first
 * resolve `backupId` through one shared helper, which looks it up under the caller's account and
 * supplies the error reply. Names and paths are percent-encoded when they arrive, stored in that
 * form and returned without decoding. Updates hand over name, path and mode together, so a call
 * that changes only some of them passes the stored values for the rest.
 */
#include "localservice/BackupCalls.h"

#include "localservice/FamilyText.h"

namespace movari::local {

namespace {

nlohmann::json deviceJSON(const BackupSourceRecord& b) {
  return {{"computerName", b.computerName}, {"diskSerialNum", b.diskSerial}};
}

// Returns the backup or fills `error`, never both; callers return `error` at once when the result
// is empty. A missing `backupId` and one that is not a number give the same code. The lookup
// includes the caller's account, so knowing an identifier is not enough.
std::optional<BackupSourceRecord> addressed(BackupStore& backups, const OpenAPICall& call,
                                            OpenAPIResult& error) {
  const auto text = call.field("backupId");
  const auto id = text ? parseInt64(*text) : std::nullopt;
  if (!id) {
    error = OpenAPIResult::fail(kCodeMissingParam, "missing backupId");
    return std::nullopt;
  }
  auto source = backups.byID(call.caller->id, *id);
  if (!source) error = OpenAPIResult::fail(kCodeSourceNotFound, "no such backup");
  return source;
}

OpenAPIResult create(BackupStore& backups, OpenAPICall& call) {
  const auto name = call.field("name");
  const auto path = call.field("path");
  // An omitted mode counts as 0. Text that is not a number is rejected further down, after the
  // check for name and path, so a request with both mistakes reports the missing field.
  const auto mode = parseInt64(call.field("mode").value_or("0"));
  if (!name || !path || name->empty() || path->empty()) {
    return OpenAPIResult::fail(kCodeMissingParam, "missing name or path");
  }
  if (!mode) return OpenAPIResult::fail(kCodeInvalidParam, "bad mode");
  BackupSourceRecord b;
  b.accountID = call.caller->id;
  b.name = percentEncode(*name);
  b.path = percentEncode(*path);
  b.mode = *mode;
  b.computerName = kDefaultBackupComputer;
  // Derived from the account alone, so every backup that account 12 creates here carries "VX-12".
  b.diskSerial = "VX-" + std::to_string(call.caller->id);
  b.id = backups.create(b);
  if (b.id == 0) return OpenAPIResult::fail(kCodeSystemError, "store failed", 500);
  // The new identifier goes out as "spaceId"; it is the value clients send back as `backupId`.
  return OpenAPIResult::ok(
      {{"spaceId", b.id}, {"userId", b.accountID}, {"deviceInfo", deviceJSON(b)}});
}

OpenAPIResult modify(BackupStore& backups, OpenAPICall& call) {
  OpenAPIResult error;
  const auto b = addressed(backups, call, error);
  if (!b) return error;
  // Without the field the stored mode goes through the same parser as text, so one check covers
  // both cases.
  const auto mode = parseInt64(call.field("mode").value_or(std::to_string(b->mode)));
  const auto statusText = call.field("status");
  // Status keeps absent and unreadable apart: an absent field passes an empty optional to update,
  // while text that is not a number is an error.
  const auto status = statusText ? parseInt64(*statusText) : std::optional<int64_t>();
  if (!mode || (statusText && !status)) return OpenAPIResult::fail(kCodeInvalidParam, "bad field");
  const auto name = call.field("name");
  const auto path = call.field("path");
  // Only values from the request are encoded. The stored ones already are, and encoding them again
  // would escape their percent signs, turning "%20" into "%2520".
  backups.update(call.caller->id, b->id, name ? percentEncode(*name) : b->name,
                 path ? percentEncode(*path) : b->path, *mode, status);
  return OpenAPIResult::ok();
}

nlohmann::json sourceJSON(const BackupSourceRecord& b) {
  return {{"backupMode", b.mode}, {"backupStatus", b.status}, {"deviceInfo", deviceJSON(b)},
          {"name", b.name},       {"path", b.path},           {"spaceId", b.id},
          {"userId", b.accountID}};
}

OpenAPIResult info(BackupStore& backups, OpenAPICall& call) {
  OpenAPIResult error;
  const auto b = addressed(backups, call, error);
  if (!b) return error;
  // Both start at 0, so the reply has defined values even if the store sets neither.
  int64_t first = 0, last = 0;
  backups.snapshotTimes(b->id, first, last);
  nlohmann::json syn = sourceJSON(*b);
  return OpenAPIResult::ok({{"synBackupInfo", syn},
                            {"spaceInfo", {{"size", b->size}}},
                            {"firstBackupTime", first},
                            {"newBackupTime", last}});
}

OpenAPIResult listSnapshots(BackupStore& backups, OpenAPICall& call) {
  OpenAPIResult error;
  // Resolving the backup first lets an unknown one be answered as not found, where a listing alone
  // could only come out empty.
  const auto b = addressed(backups, call, error);
  if (!b) return error;
  nlohmann::json out = nlohmann::json::array();
  for (const SnapshotRecord& n : backups.snapshots(call.caller->id, b->id)) {
    out.push_back({{"snapshotId", n.id},
                   {"size", n.size},
                   {"userId", n.accountID},
                   {"fileCount", n.fileCount},
                   {"backupTime", n.backupMs},
                   {"dirCount", n.dirCount},
                   {"backupId", n.sourceID},
                   {"summary", n.summary}});
  }
  return OpenAPIResult::ok({{"objects", out}});
}

// Addressed by snapshot and not by backup, so the shared helper does not apply and the caller's
// account goes to the store directly. An empty optional means no such snapshot, whereas an empty
// list is a valid result with no objects.
OpenAPIResult listResources(BackupStore& backups, OpenAPICall& call) {
  const auto id = parseInt64(call.field("snapshotId").value_or(std::string()));
  if (!id) return OpenAPIResult::fail(kCodeMissingParam, "missing snapshotId");
  const auto resources = backups.resources(call.caller->id, *id);
  if (!resources) return OpenAPIResult::fail(kCodeSourceNotFound, "no such snapshot");
  nlohmann::json out = nlohmann::json::array();
  for (const BackupResource& r : *resources) {
    out.push_back({{"type", r.type},
                   {"id", r.id},
                   {"version", r.version},
                   {"size", r.size},
                   {"name", r.name},
                   {"fullName", r.fullName}});
  }
  return OpenAPIResult::ok({{"objects", out}});
}

}  // namespace

// The handlers hold a reference to `backups`, which must outlive the endpoint. They use the caller
// without a test, so they have to stay registered with token access, which the local helper gives
// to each of them.
void registerBackupCalls(OpenAPIEndpoint& api, BackupStore& backups) {
  const std::string base = "/api/backup/";
  // Captures `base` by reference, which works because the helper runs only inside this function
  // and builds the full path immediately.
  auto add = [&](const char* path, std::function<OpenAPIResult(OpenAPICall&)> fn) {
    api.add(base + path, OpenAPIAccess::Token, std::move(fn));
  };
  add("create", [&backups](OpenAPICall& call) { return create(backups, call); });
  add("modify", [&backups](OpenAPICall& call) { return modify(backups, call); });
  add("delete", [&backups](OpenAPICall& call) {
    OpenAPIResult error;
    const auto b = addressed(backups, call, error);
    if (!b) return error;
    backups.remove(call.caller->id, b->id);
    return OpenAPIResult::ok();
  });
  add("list", [&backups](OpenAPICall& call) {
    nlohmann::json out = nlohmann::json::array();
    for (const BackupSourceRecord& b : backups.list(call.caller->id)) out.push_back(sourceJSON(b));
    return OpenAPIResult::ok({{"objects", out}});
  });
  add("info", [&backups](OpenAPICall& call) { return info(backups, call); });
  add("createSnapshot", [&backups](OpenAPICall& call) {
    OpenAPIResult error;
    const auto b = addressed(backups, call, error);
    if (!b) return error;
    // Nothing but `backupId` is read from the request; the snapshot is added with empty contents.
    const int64_t id = backups.addSnapshot(call.caller->id, b->id, {}, "");
    if (id == 0) return OpenAPIResult::fail(kCodeSystemError, "store failed", 500);
    return OpenAPIResult::ok({{"snapshotId", id}});
  });
  add("setStatus", [&backups](OpenAPICall& call) {
    OpenAPIResult error;
    const auto b = addressed(backups, call, error);
    if (!b) return error;
    const auto status = parseInt64(call.field("status").value_or(std::string()));
    if (!status) return OpenAPIResult::fail(kCodeInvalidParam, "bad status");
    // Name, path and mode are passed back exactly as stored, still encoded, so that only the
    // status changes. Unlike in modify, the status is required here.
    backups.update(call.caller->id, b->id, b->name, b->path, b->mode, *status);
    return OpenAPIResult::ok();
  });
  add("listSnapshot", [&backups](OpenAPICall& call) { return listSnapshots(backups, call); });
  add("listSnapshotResources",
      [&backups](OpenAPICall& call) { return listResources(backups, call); });
}

}  // namespace movari::local
