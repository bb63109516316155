// Content-addressed chunk blobs on disk.
//
// Each blob is the bytes of one chunk, kept as the file <root>/<ab>/<sha256>
// where <sha256> is the SHA-256 of the bytes in lower-case hex and <ab> its
// first two characters. Paths are derived from the digest only, never from a
// name a client gave. Writes go to <root>/tmp first and are renamed into
// place, so a blob file is either complete or absent.
//
// The same bytes give the same blob; which chunk rows use a blob is the
// file store's business (FileStore keeps the index). Blob writers hold
// writeGuard() from writing the file until the row that uses it is stored;
// garbage collection holds collectGuard() so it never removes a blob that a
// writer is about to reference.
//
// Thread-safe. No method throws.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "localservice/StreamedBody.h"

namespace movari::local {

// Bytes of a chunk: every chunk of a file but the last is this long.
inline constexpr int64_t kChunkSize = 2097143;
// MD5 of no bytes.
inline constexpr const char* kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";

struct BlobInfo {
  std::string sha256;  // lower-case hex, the blob's name
  std::string md5;     // lower-case hex
  int64_t size = 0;
  uint32_t checksum = 0;  // weak checksum (see weakChecksum)
};

class ChunkStore {
 public:
  ChunkStore() = default;
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Uses (creating) the folder `root` (mode 0700). False with `error` set
  // when it cannot be created.
  bool open(const std::string& root, std::string& error);
  const std::string& root() const { return root_; }

  // Digests of the bytes, without storing them.
  static BlobInfo describe(const std::string& bytes);
  // The chunk's weak checksum: bytes as signed 8-bit values b[0..n-1];
  // a = sum b[i], c = sum (n - i) * b[i], both modulo 65536; c * 65536 + a.
  static uint32_t weakChecksum(const char* data, size_t length);

  // Stores the bytes (no-op when the blob exists). False when the disk
  // refuses; `info` describes the bytes either way.
  bool put(const std::string& bytes, BlobInfo& info);
  bool exists(const std::string& sha256) const;
  // The whole blob; nothing when it is missing or unreadable.
  std::optional<std::string> read(const std::string& sha256) const;
  // Writes [offset, offset + length) of the blob to `sink` in pieces.
  bool readRange(const std::string& sha256, uint64_t offset, uint64_t length,
                 const BodySink& sink) const;
  void remove(const std::string& sha256);

  std::shared_lock<std::shared_mutex> writeGuard() { return std::shared_lock(gc_); }
  std::unique_lock<std::shared_mutex> collectGuard() { return std::unique_lock(gc_); }

 private:
  std::string pathOf(const std::string& sha256) const;

  std::string root_;
  std::shared_mutex gc_;
};

}  // namespace movari::local
