// Feedback upload, legacy command 9800: a multipart form with the values
// "fbType", "des", "vs" and the file part "file". Served signed out too (a
// crash report may come before sign-in); the caller is recorded when a valid
// token came. `e` 1 when the file part is missing, or when the feedback
// was sent signed out and the signed-out feedback kept so far leaves no
// room for it (ServiceOptions::signedOutFeedbackBytes). The body itself is
// limited to 8 MB (413 beyond).
#pragma once

#include "localservice/LegacyEndpoint.h"
#include "localservice/ServiceContext.h"

namespace movari::local {

void registerFeedbackCalls(LegacyEndpoint& legacy, ServiceContext& context);

}  // namespace movari::local
