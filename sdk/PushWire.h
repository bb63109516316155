// The wire format of the push channel ("/sub"): request addresses, reply
// text and the cast events it carries. Pure functions, callable from any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/Demo.h"

namespace vx::push {

inline constexpr const char* kConnString = "conn";
inline constexpr const char* kPollingString = "polling";
inline constexpr const char* kReconnString = "reconn";
inline constexpr const char* kCloseString = "close";

// "<base>?cmd=conn&nick=<userID>".
std::string connURL(const std::string& base, int64_t userID);
// "<base>?cmd=polling&nick=<userID>&sid=<sid>&cid=<cids>". The connection
// identifier comes from the service and is percent-encoded (a decimal number
// stays as it is); the watched identifiers are decimal numbers joined by ","
// and go as they are.
std::string pollURL(const std::string& base, int64_t userID, const std::string& sidText,
                    const std::string& cidString);

// False for a connection identifier that is a number beyond the 64-bit
// integer range (a conn reply carrying one is refused); true otherwise.
bool sidInRange(const nlohmann::json& sid);

// The connection identifier as it travels back: a JSON number as its
// decimal text, a JSON text as itself, anything else (absent, or a number
// out of range) as "".
std::string sidText(const nlohmann::json& sid);

// The service writes its JSON with single quotes: every ' becomes ".
std::string replaceSingleQuotes(std::string_view body);

// A reply body as a JSON object after the quote swap; nothing when it is not
// one.
std::optional<nlohmann::json> parseReply(std::string_view body);

// The content text of a cast item made parseable: every backslash removed,
// then wherever `"}","` is followed by "fileId" its first double quote turned
// into a single quote.
std::string repairCastContent(std::string_view content);

// The Demo a cast item's content describes: the repaired content parsed as a
// JSON object (an unreadable content gives an empty one), "demoCreated" and
// "gmtModified" turned from milliseconds since 1970 (missing: 0) into local
// "yyyy-MM-dd HH:mm:ss" texts, then read with Demo::initWithDictionary.
Demo demoFromCastContent(std::string_view content);

}  // namespace vx::push
