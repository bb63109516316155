/*
 * Computes MD5 texts through OpenSSL, with IncrementalMD5 doing the hashing for files and memory
 * blocks alike. fileMD5 opens a path and hands the descriptor to fileMD5OfOpen, which feeds it
 * piece by piece. A null ctx_ is the failure mark: a failed step drops the context, later updates
 * do nothing and finish returns an empty text.
 */
#include "foundation/base/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "foundation/base/RegularFile.h"

namespace vx {

namespace {

// Files are hashed in 64 KiB pieces: memory stays at one piece whatever the
// file size.
constexpr size_t kReadSize = 65536;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void IncrementalMD5::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

IncrementalMD5::IncrementalMD5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) ctx_.reset();
}

void IncrementalMD5::update(const void* data, size_t size) {
  if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1) ctx_.reset();
}

std::string IncrementalMD5::finish() {
  if (!ctx_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool done = EVP_DigestFinal_ex(ctx_.get(), digest, &len) == 1 && len == 16;
  // Dropping the context spends the object, so a second finish returns an empty text.
  ctx_.reset();
  return done ? getMD5StringFromUnsignedChar(digest) : std::string();
}

std::string getMD5StringFromUnsignedChar(const unsigned char digest[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: byte 0x4F becomes "4f".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::optional<std::string> fileMD5(const std::string& path) {
  Fd fd(openRegularFile(path, O_RDONLY));
  if (fd.get() < 0) return std::nullopt;
  return fileMD5OfOpen(fd.get());
}

std::optional<std::string> fileMD5OfOpen(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  IncrementalMD5 md5;
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kReadSize);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the caller's file position stays put; a short read just
    // advances by the bytes received.
    ssize_t n = ::pread(fd, buf.get(), kReadSize, offset);
    if (n < 0) {
      // Interrupted by a signal before reading anything; offset is unchanged, so the same piece is
      // retried.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    md5.update(buf.get(), static_cast<size_t>(n));
    offset += n;
  }
  std::string text = md5.finish();
  // Even an empty file has a 32-character digest, so empty text means hashing failed.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string MD5String(const void* data, size_t size) {
  IncrementalMD5 md5;
  md5.update(data, size);
  return md5.finish();
}

std::string MD5String(std::string_view data) { return MD5String(data.data(), data.size()); }

}  // namespace vx
