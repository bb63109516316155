/*
 * Takes an uploaded feedback form, copies its values and file into a Feedback record and gives
 * that to context.reports, answering ok or a bad request.
 */
#include "localservice/FeedbackCalls.h"

namespace movari::local {

void registerFeedbackCalls(LegacyEndpoint& legacy, ServiceContext& context) {
  legacy.add(
      9800, LegacyAccess::Anyone,
      [&context](LegacyCall& call) {
        const RecordedRequest& r = call.request;
        auto value = [&r](const char* name) {
          auto it = r.form.find(name);
          return it == r.form.end() ? std::string() : it->second;
        };
        const RecordedRequest::Part* file = nullptr;
        for (const auto& p : r.parts) {
          // The loop does not stop at a match, so with several usable "file" parts the last one is
          // kept.
          if (p.name == "file" && !p.fileName.empty()) file = &p;
        }
        if (!file) return LegacyResult::fail(kLegacyBadRequest);
        Feedback f;
        // Account 0 marks feedback sent signed out.
        f.accountID = call.caller ? call.caller->id : 0;
        f.type = value("fbType");
        f.description = value("des");
        f.version = value("vs");
        f.fileName = file->fileName;
        f.data = file->content;
        // An id of 0 from addFeedback means the record was not kept.
        if (context.reports.addFeedback(std::move(f), context.options.signedOutFeedbackBytes) ==
            0) {
          return LegacyResult::fail(kLegacyBadRequest);
        }
        return LegacyResult::ok();
      },
      false);
}

}  // namespace movari::local
