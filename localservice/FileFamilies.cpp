/*
 * Passes the same endpoints, HTTP front and context to the register function of each file call
 * family in turn; a new family needs its include and its call here before it can be reached.
 */
#include "localservice/FileFamilies.h"

#include "localservice/BatchCalls.h"
#include "localservice/ChunkCalls.h"
#include "localservice/FileCalls.h"
#include "localservice/RestChunkCalls.h"
#include "localservice/SharingCalls.h"
#include "localservice/WholeFileCalls.h"

namespace movari::local {

void registerFileFamilies(LegacyEndpoint& legacy, OpenAPIEndpoint& api, HttpFront& front,
                          ServiceContext& context) {
  registerFileCalls(legacy, api, context);
  registerChunkCalls(legacy, api, context);
  registerWholeFileCalls(legacy, front, context);
  registerSharingCalls(legacy, api, context);
  registerRestChunkCalls(api, context);
  registerBatchCalls(api, context);
}

}  // namespace movari::local
