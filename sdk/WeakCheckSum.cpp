#include "sdk/WeakCheckSum.h"

namespace vx {

uint32_t weakCheckSum(std::string_view bytes) {
  // Unsigned 32-bit sums wrap modulo 2^32, a multiple of 65536, so the low
  // 16 bits come out exactly as with the sums kept modulo 65536. The second
  // sum adds the running first sum after every byte: over the whole chunk
  // that counts byte i exactly (n - i) times.
  uint32_t a = 0;
  uint32_t c = 0;
  for (char ch : bytes) {
    a += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(ch)));
    c += a;
  }
  return ((c & 0xFFFFu) << 16) | (a & 0xFFFFu);
}

}  // namespace vx
