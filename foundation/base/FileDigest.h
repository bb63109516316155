// MD5 digests of files and blocks of data, as the 32-character lower-case
// hexadecimal text the service and the store use.
//
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// The MD5 of no bytes.
inline constexpr std::string_view kZeroSizeMD5 = "d41d8cd98f00b204e9800998ecf8427e";

// The digest text of a 16-byte MD5 digest: "%02x" per byte, in order.
std::string getMD5StringFromUnsignedChar(const unsigned char digest[16]);

// The MD5 of the whole content of the file at `path`, streamed in 64 KiB
// pieces (memory stays at one buffer whatever the size). Nothing when the
// file cannot be opened or a read fails (a folder, a vanished device).
std::optional<std::string> fileMD5(const std::string& path);

// The MD5 of a block of bytes as digest text.
std::string MD5String(const void* data, size_t size);
std::string MD5String(std::string_view data);

}  // namespace vx
