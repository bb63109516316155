/*
 * Stores blobs as files named by the SHA-256 of their content, so equal bytes share one file.
 * put() computes the name and moves a finished temporary file into place; exists(), read(),
 * readRange() and remove() take that name back and refuse anything that is not one. open() has to
 * succeed first: until then root_ is empty and they all decline.
 */
#include "localservice/ChunkStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "localservice/Crypto.h"

namespace movari::local {

namespace {

// High half of the byte first, so 0xAF gives "af". Lower case matters, as isHexName rejects
// capitals.
std::string hex(const unsigned char* data, unsigned int length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xF]);
  }
  return out;
}

std::string digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  return hex(out, length);
}

// 64 digits are the 32 bytes of a SHA-256. Names are tested before a path is built from them, so
// no slash or dot can get into it.
bool isHexName(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ChunkStore::open(const std::string& root, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(root + "/tmp", ec);
  if (ec) {
    error = "cannot create " + root + ": " + ec.message();
    return false;
  }
  ::chmod(root.c_str(), 0700);
  // Set only on success, which keeps the store closed after a failed open.
  root_ = root;
  return true;
}

// A pair of 16-bit sums in the style of rsync: the low half adds the bytes, the high half adds
// each byte times its distance from the end. Bytes 1, 2 give a = 1 + 2 = 3 and c = 2*1 + 1*2 = 4,
// so 0x00040003.
uint32_t ChunkStore::weakChecksum(const char* data, size_t length) {
  uint32_t a = 0;
  uint32_t c = 0;
  for (size_t i = 0; i < length; ++i) {
    // Bytes count as signed whatever the platform's char is: 0xFF adds -1, not 255.
    const int32_t b = static_cast<int8_t>(data[i]);
    const uint64_t weight = (length - i) & 0xFFFF;
    a = (a + static_cast<uint32_t>(b)) & 0xFFFF;
    c = (c + static_cast<uint32_t>(static_cast<int64_t>(weight) * b)) & 0xFFFF;
  }
  return (c << 16) | a;
}

BlobInfo ChunkStore::describe(const std::string& bytes) {
  BlobInfo info;
  info.sha256 = digest(EVP_sha256(), bytes);
  info.md5 = digest(EVP_md5(), bytes);
  info.size = static_cast<int64_t>(bytes.size());
  info.checksum = weakChecksum(bytes.data(), bytes.size());
  return info;
}

// The first two digits name a subfolder, which spreads the blobs over up to 256 folders.
std::string ChunkStore::pathOf(const std::string& sha256) const {
  return root_ + "/" + sha256.substr(0, 2) + "/" + sha256;
}

// info is filled in even when storing fails.
bool ChunkStore::put(const std::string& bytes, BlobInfo& info) {
  info = describe(bytes);
  if (root_.empty()) return false;
  const std::string path = pathOf(info.sha256);
  struct stat st {};
  // Content already held is not written again; a file of another size is replaced below.
  if (::stat(path.c_str(), &st) == 0 && st.st_size == info.size) return true;
  std::error_code ec;
  std::filesystem::create_directories(root_ + "/" + info.sha256.substr(0, 2), ec);
  const std::string temp = root_ + "/tmp/" + crypto::randomHex(12);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes.data(), bytes.size());
  ::close(fd);
  // Renaming replaces the target in one step, so a reader never meets a half-written blob. The
  // temporary file lives under the same root because rename cannot cross file systems.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ChunkStore::exists(const std::string& sha256) const {
  if (!isHexName(sha256) || root_.empty()) return false;
  struct stat st {};
  return ::stat(pathOf(sha256).c_str(), &st) == 0;
}

std::optional<std::string> ChunkStore::read(const std::string& sha256) const {
  if (!isHexName(sha256) || root_.empty()) return std::nullopt;
  std::string out;
  struct stat st {};
  if (::stat(pathOf(sha256).c_str(), &st) != 0) return std::nullopt;
  out.reserve(static_cast<size_t>(st.st_size));
  const bool ok =
      readRange(sha256, 0, static_cast<uint64_t>(st.st_size), [&out](const char* d, size_t n) {
        out.append(d, n);
        return true;
      });
  if (!ok) return std::nullopt;
  return out;
}

// Hands the range to the sink in pieces of at most 256 KiB: 600 KiB arrives as 256, 256 and 88. On
// false the sink may already have received some of them.
bool ChunkStore::readRange(const std::string& sha256, uint64_t offset, uint64_t length,
                           const BodySink& sink) const {
  if (!isHexName(sha256) || root_.empty()) return false;
  const int fd = ::open(pathOf(sha256).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buffer(256 * 1024);
  uint64_t done = 0;
  bool ok = true;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the range did, which fails just like a read error or a sink
    // that returns false.
    if (n <= 0 || !sink(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return ok;
}

// Equal content shares this file, so the caller must know that nothing else still refers to it.
void ChunkStore::remove(const std::string& sha256) {
  if (!isHexName(sha256) || root_.empty()) return;
  ::unlink(pathOf(sha256).c_str());
}

}  // namespace movari::local
