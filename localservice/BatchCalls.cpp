/*
 * Turns two OpenAPI calls into single batch operations on the file store. Both handlers first
 * resolve and authorise the space through spaceOfCall(), then parse their identifier lists, and
 * only then hand everything to the store in one call. A refusal at any earlier step therefore
 * leaves the store unchanged.
 */
#include "localservice/BatchCalls.h"

#include "localservice/FileStore.h"
#include "localservice/FileWire.h"
#include "localservice/TextUtil.h"

namespace movari::local {

namespace {

using namespace wire;

// The identifiers of an optional list field; nothing when malformed.
std::optional<std::vector<int64_t>> ids(const OpenAPICall& call, const char* name) {
  // An absent field is an empty list, whereas nothing is returned for one that does not parse;
  // callers must keep the two apart.
  auto field = call.field(name);
  if (!field) return std::vector<int64_t>{};
  return idList(*field);
}

// Returns the refusal to send, or nothing when the call may go on. `space` is written only in the
// latter case, so callers must test the result before using it.
std::optional<OpenAPIResult> spaceOfCall(FileStore& store, const OpenAPICall& call,
                                         int64_t& space) {
  auto field = call.field("spaceid");
  if (!field) return OpenAPIResult::fail(kCodeMissingParam, "missing spaceid");
  auto v = parseInt64(*field);
  if (!v) return OpenAPIResult::fail(kCodeInvalidParam, "bad spaceid");
  if (!store.canAccess(call.caller->id, *v)) {
    return OpenAPIResult::fail(kCodeNoPrivilege, "no access to the space");
  }
  space = *v;
  return std::nullopt;
}

OpenAPIResult move(FileStore& store, OpenAPICall& call) {
  int64_t space = 0;
  // The space is checked before the other fields, so a caller without access gets that code even
  // if destDirId is missing too.
  if (auto refused = spaceOfCall(store, call, space)) return *refused;
  const auto folders = ids(call, "srcDirIds");
  const auto files = ids(call, "srcFileIds");
  const auto dest = call.field("destDirId");
  if (!dest) return OpenAPIResult::fail(kCodeMissingParam, "missing destDirId");
  const auto destID = parseInt64(*dest);
  if (!folders || !files || !destID) return OpenAPIResult::fail(kCodeInvalidParam, "bad field");
  return openAPIResult(store.moveMany(space, *folders, *files, *destID));
}

OpenAPIResult remove(FileStore& store, OpenAPICall& call) {
  int64_t space = 0;
  if (auto refused = spaceOfCall(store, call, space)) return *refused;
  const auto folders = ids(call, "dirIds");
  const auto files = ids(call, "fileIds");
  // Both lists may be absent; the store then receives two empty ones.
  if (!folders || !files) return OpenAPIResult::fail(kCodeInvalidParam, "bad field");
  return openAPIResult(store.removeMany(space, *folders, *files));
}

}  // namespace

// The handlers keep a reference to the store, so context.files must be set before registration and
// the store must outlive the endpoint.
void registerBatchCalls(OpenAPIEndpoint& api, ServiceContext& context) {
  FileStore& store = *context.files;
  api.add("/api/fileops/move", OpenAPIAccess::Token,
          [&store](OpenAPICall& call) { return move(store, call); });
  api.add("/api/fileops/remove", OpenAPIAccess::Token,
          [&store](OpenAPICall& call) { return remove(store, call); });
}

}  // namespace movari::local
