// The weak 32-bit checksum of a chunk that travels with its MD5 in the chunk
// lists sent to the service.
//
// With the n bytes read as signed 8-bit values b[0] .. b[n-1]:
//   a = sum of b[i],           kept modulo 65536 (as 0 .. 65535)
//   c = sum of (n - i) * b[i], kept modulo 65536
//   checksum = c * 65536 + a
// "abc" gives 38,404,390; the single byte 0xFF gives 4,294,967,295; no bytes
// give 0. Pure function, callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx {

uint32_t weakCheckSum(std::string_view bytes);

}  // namespace vx
