// MD5 digests of files and blocks of data, as the 32-character lower-case
// hexadecimal text the service and the store use.
//
// Pure functions, callable from any thread.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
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
// file cannot be opened or a read fails; only a regular file is read, never
// through a link at its name and never waiting on a FIFO or device there
// (see RegularFile.h).
std::optional<std::string> fileMD5(const std::string& path);
// The same for the file open as `fd` (borrowed), read from its start
// whatever its reading position (which stays as it was).
std::optional<std::string> fileMD5OfOpen(int fd);

// An MD5 fed piece by piece. Used by one thread at a time; it may move
// between threads.
class IncrementalMD5 {
 public:
  IncrementalMD5();
  // False when the digest could not be set up or an update failed; finish()
  // then gives nothing.
  bool ok() const { return static_cast<bool>(ctx_); }
  void update(const void* data, size_t size);
  // The digest text of everything fed so far; empty when not ok(). The
  // object is spent afterwards.
  std::string finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// The MD5 of a block of bytes as digest text.
std::string MD5String(const void* data, size_t size);
std::string MD5String(std::string_view data);

}  // namespace vx
