/*
 * Yields a file's whole MD5 only when the file matches its chunk records exactly. The cheap tests
 * come first: a regular file, then chunks that join up and add up to its size. Only then is the
 * content read, once, feeding each chunk's digest and the whole one together.
 */
#include "sync/tasks/PlacedDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/base/FileDigest.h"
#include "platform/UniqueFd.h"
#include "sync/tasks/DeltaTransfer.h"
#include "sync/tasks/LocalFs.h"

namespace vx {

std::optional<std::string> placedDownloadMD5(const localfs::HeldRoot& root, const std::string& path,
                                             std::vector<ChunkStatus> chunks) {
  int raw = -1;
  if (localfs::openFile(root, path, O_RDONLY, 0, raw) != 0) return std::nullopt;
  const platform::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::sort(chunks.begin(), chunks.end(), [](const ChunkStatus& a, const ChunkStatus& b) {
    return a.startPosition < b.startPosition;
  });
  // Next offset a chunk must start at. Starts 0 and 4 with lengths 4 and 3 reach 7; a second start
  // of 3 (overlap) or 5 (gap) ends it.
  int64_t covered = 0;
  for (const ChunkStatus& c : chunks) {
    if (c.startPosition != covered || c.length <= 0 || c.length > kChunkSize) {
      return std::nullopt;
    }
    covered += c.length;
  }
  if (covered != static_cast<int64_t>(st.st_size)) return std::nullopt;

  IncrementalMD5 whole;
  std::string buffer;
  for (const ChunkStatus& c : chunks) {
    buffer.resize(static_cast<size_t>(c.length));
    int64_t done = 0;
    while (done < c.length) {
      const ssize_t n =
          ::pread(fd.get(), buffer.data() + done, static_cast<size_t>(c.length - done),
                  static_cast<off_t>(c.startPosition + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file shrank after fstat; going on would loop forever.
      if (n <= 0) return std::nullopt;
      done += n;
    }
    if (MD5String(buffer) != c.MD5) return std::nullopt;
    whole.update(buffer.data(), buffer.size());
  }
  std::string md5 = whole.finish();
  if (md5.empty()) return std::nullopt;
  return md5;
}

}  // namespace vx
