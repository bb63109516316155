/*
 * Serves people search, relation lists, network-drive admission and user pictures on top of
 * PeopleStore. Legacy commands, OpenAPI calls and plain picture routes are registered together and
 * work on the same store. The handlers check and parse the request fields, call the store and
 * shape its rows into JSON. The relation calls share one argument parser and act on the signed-in
 * caller's own relations.
 */
#include "localservice/PeopleCalls.h"

#include "localservice/CastCalls.h"
#include "localservice/FamilyText.h"
#include "localservice/TokenAccount.h"

namespace movari::local {

namespace {

// A path without a host, which has to stay in step with the "/getPhoto" route registered below.
std::string pictureAddress(int64_t id) {
  return "/getPhoto?userId=" + std::to_string(id) + "&zoomSize=60";
}

// Absent and empty fields give the fallback, while text that does not parse gives nullopt, so the
// caller can tell a default from bad input.
std::optional<int64_t> formInt(const RecordedRequest& r, const char* name, int64_t fallback) {
  auto it = r.form.find(name);
  if (it == r.form.end() || it->second.empty()) return fallback;
  return parseInt64(it->second);
}

LegacyResult search(PeopleStore& people, LegacyCall& call) {
  const auto offset = formInt(call.request, "offset", 0);
  const auto size = formInt(call.request, "size", 20);
  // Negative sizes must stop here: the store binds the limit as it is, and SQLite reads a negative
  // LIMIT as no limit. Size 0 passes and yields an empty result.
  if (!offset || !size || *offset < 0 || *size < 0) {
    // The error travels inside a successful legacy result, because this command's clients read the
    // OpenAPI-style "error" member of the body.
    return LegacyResult::ok({{"error", kCodeInvalidParam}, {"message", "bad paging"}});
  }
  auto keyword = call.request.form.find("keyword");
  nlohmann::json result = nlohmann::json::array();
  for (const Account& a :
       people.search(keyword == call.request.form.end() ? std::string() : keyword->second, *offset,
                     std::min<int64_t>(*size, 200))) {
    // The three id members carry the same account id. The nick is left empty when the display name
    // merely repeats the name: "ann" shown as "ann" gives "", shown as "Ann L" gives "Ann L".
    result.push_back({{"userId", a.id},
                      {"emplId", a.id},
                      {"quenbyId", a.id},
                      {"nick", a.displayName == a.name ? std::string() : a.displayName},
                      {"userName", a.name},
                      {"avatar", pictureAddress(a.id)},
                      {"deptDesc", ""}});
  }
  return LegacyResult::ok({{"error", 0}, {"result", result}});
}

// `relationType` and one of the member fields, both whole numbers.
struct RelationArgs {
  int32_t type = 0;
  int64_t member = 0;
};

// Returns the parsed pair, or nullopt with `error` filled in for the handler to return as it is.
// Without needsMember, relationUserId is not looked at, so even a malformed one is accepted and
// member stays 0. These failures keep HTTP status 200.
std::optional<RelationArgs> relationArgs(OpenAPICall& call, OpenAPIResult& error,
                                         bool needsMember = true) {
  const auto type = call.field("relationType");
  const auto member = call.field("relationUserId");
  if (!type || (needsMember && !member)) {
    error = OpenAPIResult::fail(kCodeMissingParam, "missing parameter");
    return std::nullopt;
  }
  const auto t = parseInt64(*type);
  const auto m = needsMember ? parseInt64(*member) : std::optional<int64_t>(0);
  if (!t || !m) {
    error = OpenAPIResult::fail(kCodeInvalidParam, "bad parameter");
    return std::nullopt;
  }
  return RelationArgs{static_cast<int32_t>(*t), *m};
}

// The handlers dereference call.caller without a test, so each of these calls has to stay
// registered with OpenAPIAccess::Token.
void addRelationCalls(OpenAPIEndpoint& api, ServiceContext& context, PeopleStore& people) {
  api.add("/api/relation/addMember", OpenAPIAccess::Token, [&context, &people](OpenAPICall& call) {
    OpenAPIResult error;
    const auto args = relationArgs(call, error);
    if (!args) return error;
    // The store refuses oneself and unknown accounts too, but with the same false. Testing them
    // here first gives each its own code and leaves the 500 below for what the store still
    // refuses.
    if (args->member == call.caller->id) {
      return OpenAPIResult::fail(kCodeInvalidParam, "cannot relate to oneself");
    }
    if (!context.accounts.byID(args->member)) {
      return OpenAPIResult::fail(kCodeUserNotFound, "no such user");
    }
    if (!people.addRelation(call.caller->id, args->type, args->member)) {
      return OpenAPIResult::fail(kCodeSystemError, "store failed", 500);
    }
    return OpenAPIResult::ok();
  });
  api.add("/api/relation/deleteMembers", OpenAPIAccess::Token, [&people](OpenAPICall& call) {
    OpenAPIResult error;
    // The members come as a list in another field, so the single relationUserId is not required.
    const auto args = relationArgs(call, error, false);
    if (!args) return error;
    const auto ids = parseIDList(call.field("relationUserIds").value_or(std::string()));
    if (!ids) return OpenAPIResult::fail(kCodeInvalidParam, "bad relationUserIds");
    // The number of removed rows is not reported; ids that are no members still lead to a success
    // reply.
    people.removeRelations(call.caller->id, args->type, *ids);
    return OpenAPIResult::ok();
  });
  api.add("/api/relation/exist", OpenAPIAccess::Token, [&people](OpenAPICall& call) {
    OpenAPIResult error;
    const auto args = relationArgs(call, error);
    if (!args) return error;
    return people.relation(call.caller->id, args->type, args->member)
               ? OpenAPIResult::ok()
               : OpenAPIResult::fail(kCodeSourceNotFound, "no such member");
  });
  api.add("/api/relation/getMemberAttribute", OpenAPIAccess::Token, [&people](OpenAPICall& call) {
    OpenAPIResult error;
    const auto args = relationArgs(call, error);
    if (!args) return error;
    const auto m = people.relation(call.caller->id, args->type, args->member);
    if (!m) return OpenAPIResult::fail(kCodeSourceNotFound, "no such member");
    return OpenAPIResult::ok({{"memberDescription", m->description}});
  });
  api.add("/api/relation/updateMemberAttribute", OpenAPIAccess::Token,
          [&people](OpenAPICall& call) {
            OpenAPIResult error;
            const auto args = relationArgs(call, error);
            if (!args) return error;
            // Tested before the description is looked at, so a missing relation is reported even
            // when no memberDescription was sent.
            if (!people.relation(call.caller->id, args->type, args->member)) {
              return OpenAPIResult::fail(kCodeSourceNotFound, "no such member");
            }
            // An absent field leaves the stored text alone and still succeeds; a field that is
            // present but empty overwrites it with an empty text.
            if (auto d = call.field("memberDescription")) {
              people.setRelationDescription(call.caller->id, args->type, args->member, *d);
            }
            return OpenAPIResult::ok();
          });
  api.add("/api/relation/listMembers", OpenAPIAccess::Token, [&people](OpenAPICall& call) {
    OpenAPIResult error;
    const auto args = relationArgs(call, error, false);
    if (!args) return error;
    // Only text that does not parse is refused. The store adjusts small and large values itself:
    // page 0 is read as page 1, and 5000 items per page become 1000.
    const auto page = parseInt64(call.field("page").value_or("1"));
    const auto perPage = parseInt64(call.field("itemsPerPage").value_or("20"));
    if (!page || !perPage) return OpenAPIResult::fail(kCodeInvalidParam, "bad paging");
    // Filled by relations() as an output argument, so the reply must be built after that call.
    int64_t pages = 0;
    nlohmann::json result = nlohmann::json::array();
    for (const RelationMember& m :
         people.relations(call.caller->id, args->type, *page, *perPage, pages)) {
      result.push_back({{"relationName", m.name},
                        {"relationId", m.memberID},
                        {"relationUserid", m.memberID},
                        {"relationType", m.relationType},
                        {"memberDescription", m.description},
                        {"photoAddr", pictureAddress(m.memberID)}});
    }
    return OpenAPIResult::ok({{"result", result}, {"pages", pages}});
  });
}

// An id that does not parse and an id without an account get the same 404. The account test is
// needed because the store answers unknown ids with its default picture. zoomSize is not read, so
// the bytes go out in their stored size.
Reply picture(ServiceContext& context, PeopleStore& people, const RecordedRequest& r) {
  const auto id = parseInt64(requestField(r, "userId").value_or(std::string()));
  if (!id || !context.accounts.byID(*id)) return Reply::text(404, "no such user");
  Reply reply;
  reply.body = people.picture(*id);
  reply.contentType = "image/png";
  return reply;
}

}  // namespace

// The handlers keep references to context and people, so both must outlive the endpoints and the
// front. Registration belongs before serving, as the OpenAPI endpoint requires.
void registerPeopleCalls(LegacyEndpoint& legacy, OpenAPIEndpoint& api, HttpFront& front,
                         ServiceContext& context, PeopleStore& people) {
  legacy.add(
      22000, LegacyAccess::SignedIn, [&people](LegacyCall& call) { return search(people, call); },
      false);
  legacy.add(
      28000, LegacyAccess::SignedIn,
      [&people](LegacyCall& call) {
        return LegacyResult::ok({{"result", people.networkDriveAdmitted(call.caller->id)}});
      },
      false);
  addRelationCalls(api, context, people);
  // One handler serves both paths, so they cannot drift apart.
  auto photo = [&context, &people](const RecordedRequest& r) {
    return picture(context, people, r);
  };
  front.route("/getPhoto", photo);
  front.route("/api/getPhoto", photo);
}

}  // namespace movari::local
