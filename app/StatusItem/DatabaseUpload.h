// Sending the local database to the service's support staff, as the
// feedback request's file "movari.db": the one scrub behind both the
// support upload of the status menu and the upload at a database recovery.
//
// The file may hold secrets: the OAuth tokens and proxy passwords stay in it
// where no Secret Service answered. What is sent is never the file itself:
// SQLite reads the database (write-ahead log included) into a private copy
// (0600), the copy's secret keys and columns are emptied, and the copy is
// rewritten into a fresh private file (so no freed page keeps an old value).
// When any of that fails, or a secret the caller knows of is still found in
// the result, nothing is sent.
//
// Threading: blocking; call from a background queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/MovariAPIClient.h"

namespace vx {

inline constexpr const char* kDBFeedbackType = "1";
inline constexpr const char* kDBFeedbackDescription = "VexaDrive for Linux Local DB";
inline constexpr const char* kDBFeedbackFileName = "movari.db";
// Secrets shorter than this are emptied in the copy but not searched for.
inline constexpr size_t kMinSearchedSecretLength = 8;

// Builds the cleared copy of `dbPath` at `outPath` (replaced when present).
// `secrets` are values to look for in the result (the tokens and proxy
// passwords the caller knows of; empty ones are ignored). 0, or
// kQVDBScrubFailed with nothing left at `outPath`.
[[nodiscard]] int32_t writeScrubbedDatabaseCopy(const std::string& dbPath,
                                                const std::string& outPath,
                                                const std::vector<std::string>& secrets);

// Sends the cleared copy when the file exists and is smaller than
// `limitBytes` (0: no limit). 0 when sent; -63 when there is no file or it
// is too large; kQVDBScrubFailed; or the request's code.
[[nodiscard]] int32_t uploadScrubbedDatabase(MovariAPIClient& client, const std::string& dbPath,
                                             uint64_t limitBytes,
                                             const std::vector<std::string>& secrets);

}  // namespace vx
