// Registers every call family of the file store (folders and files, chunks,
// whole files and the plain path, sharing, REST chunk upload, batch
// operations) on the service's endpoints. Called once, before serving, with
// `context.files` set.
#pragma once

#include "localservice/HttpFront.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerFileFamilies(LegacyEndpoint& legacy, OpenAPIEndpoint& api, HttpFront& front,
                          ServiceContext& context);

}  // namespace movari::local
