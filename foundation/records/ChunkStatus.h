// Progress bookkeeping for a single chunk during a chunked transfer; the
// store persists it (one resume row per chunk) so an interrupted transfer can
// pick up where it stopped. Never parsed from JSON. Value type, no locking.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

class ChunkStatus {
 public:
  int64_t chunkID = 0;
  int64_t pioneerChunkID = -1;     // the chunk before; -1 for none
  int64_t succeedingChunkID = -1;  // the chunk after; -1 for none
  int64_t startPosition = 0;       // byte offset in the file
  int64_t length = 0;
  uint32_t weakCheckSum = 0;
  std::string MD5;  // 32 lower-case hexadecimal digits
  int32_t status = 0;

  // Resets every field but weakCheckSum and MD5 to its initial value.
  void clearAll() {
    chunkID = 0;
    pioneerChunkID = -1;
    succeedingChunkID = -1;
    startPosition = 0;
    length = 0;
    status = 0;
  }
};

}  // namespace vx
