// What the file, chunk, sharing and batch call families share on the wire:
// reading request JSON without throwing, the space a call addresses, the
// result codes of the file store in both request styles, and the JSON of
// folder, file and chunk records.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "localservice/FileStore.h"
#include "localservice/LegacyEndpoint.h"
#include "localservice/OpenAPIEndpoint.h"

namespace movari::local::wire {

// Values of the `e` header the file families answer besides those of
// LegacyEndpoint.h: an identifier, version or chunk the space does not hold
// (the client cancels and compares again), and a name already taken.
inline constexpr int64_t kLegacyNotFound = -500;
inline constexpr int64_t kLegacyNameTaken = -600;
// Chunk bytes that are not what was announced (damaged on the way): the
// client sends the chunk again.
inline constexpr int64_t kLegacyChunkDamaged = -120;

// OpenAPI codes of the file families.
inline constexpr int kCodeInvalidDirID = 20115;
inline constexpr int kCodeAlreadyExists = 20127;
inline constexpr int kCodeOutOfSpace = 20120;

int64_t legacyError(FsStatus status);
int openAPIError(FsStatus status);
LegacyResult legacyResult(FsStatus status);
OpenAPIResult openAPIResult(FsStatus status);

// The request object of a legacy call: form field `c`, or the file part "c"
// (multipart requests carry it as a part). Null when absent or no JSON.
nlohmann::json requestObject(const LegacyCall& call);
// The first element of a list member ("files", "dirs", ...), or null.
nlohmann::json firstOf(const nlohmann::json& object, const char* key);

// Readers that never throw: an integer from a JSON number or from the
// decimal integer at the start of a JSON text; a flag from a boolean or a
// number; a text from a JSON text.
std::optional<int64_t> intOf(const nlohmann::json& object, const char* key);
int64_t intOr(const nlohmann::json& object, const char* key, int64_t fallback);
std::optional<std::string> textOf(const nlohmann::json& object, const char* key);
bool flagOf(const nlohmann::json& object, const char* key);
// An identifier list "5,6,7" of a form field; nothing when malformed.
std::optional<std::vector<int64_t>> idList(const std::string& text);

// The space of a legacy call: `tuid`, or the caller's own when absent.
int64_t spaceOf(const LegacyCall& call);

// Times as the service writes them in "modifyTime": local "yyyy-MM-dd HH:mm:ss".
std::string timeText(int64_t ms);

nlohmann::json folderJSON(const FolderRecord& f);
nlohmann::json fileJSON(const FileRecord& f);
// A chunk of a pre-add or delta-list reply, linked to its neighbours.
nlohmann::json announcedChunkJSON(const std::vector<ChunkRecord>& chunks, size_t k);
// The announced chunk list of a request; nothing when an entry is malformed.
std::optional<std::vector<ChunkAnnouncement>> chunkList(const nlohmann::json& fileObject);

// Splits "a.b.txt" into "a.b" and "txt" (no extension for "a", ".a", "a.").
void splitName(const std::string& full, std::string& name, std::string& extension);
// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(const std::string& text);

}  // namespace movari::local::wire
