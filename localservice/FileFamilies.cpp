#include "localservice/FileFamilies.h"

#include "localservice/ChunkCalls.h"
#include "localservice/FileCalls.h"
#include "localservice/WholeFileCalls.h"

namespace movari::local {

void registerFileFamilies(LegacyEndpoint& legacy, OpenAPIEndpoint& api, HttpFront& front,
                          ServiceContext& context) {
  registerFileCalls(legacy, api, context);
  registerChunkCalls(legacy, api, context);
  registerWholeFileCalls(legacy, front, context);
}

}  // namespace movari::local
