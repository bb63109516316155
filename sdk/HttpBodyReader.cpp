#include "sdk/HttpBodyReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/base/Log.h"
#include "foundation/base/RegularFile.h"

namespace vx {

namespace {

// The in-memory bytes of a segment that is not a file.
std::string_view bytesOf(const HttpBodySegment& segment) {
  return segment.borrowed.empty() ? std::string_view(segment.text) : segment.borrowed;
}

}  // namespace

HttpBodyReader::HttpBodyReader(std::vector<HttpBodySegment> segments) {
  segments_.reserve(segments.size());
  for (auto& s : segments) {
    Segment seg;
    seg.source = std::move(s);
    if (seg.source.path.empty()) {
      seg.length = static_cast<int64_t>(bytesOf(seg.source).size());
    } else {
      // Opened as the transfers open every local file: a FIFO or device put
      // in the file's place fails here instead of holding the transfer, and
      // a link in its place is not followed.
      seg.fd = openRegularFile(seg.source.path, O_RDONLY);
      struct stat st {};
      if (seg.fd < 0 || ::fstat(seg.fd, &st) != 0) {
        VXLogError("cannot read the upload file: %@", std::strerror(errno));
        ok_ = false;
      } else {
        seg.length = static_cast<int64_t>(st.st_size);
      }
    }
    size_ += seg.length;
    segments_.push_back(std::move(seg));
  }
}

HttpBodyReader::~HttpBodyReader() {
  for (auto& s : segments_) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

int64_t HttpBodyReader::read(char* buffer, size_t max) {
  if (!ok_) return -1;
  size_t copied = 0;
  int64_t segmentStart = 0;
  for (auto& s : segments_) {
    const int64_t segmentEnd = segmentStart + s.length;
    if (copied < max && position_ < segmentEnd && position_ >= segmentStart) {
      const int64_t offset = position_ - segmentStart;
      const size_t want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(max - copied), s.length - offset));
      if (s.fd < 0) {
        std::memcpy(buffer + copied, bytesOf(s.source).data() + offset, want);
        copied += want;
        position_ += static_cast<int64_t>(want);
      } else {
        ssize_t n = 0;
        do {
          n = ::pread(s.fd, buffer + copied, want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
          // The file shrank or failed: never send less than announced.
          VXLogError("upload file ended early or failed to read");
          return -1;
        }
        copied += static_cast<size_t>(n);
        position_ += n;
        // A short read leaves the rest of this segment for the next call.
        if (static_cast<size_t>(n) < want) break;
      }
    }
    segmentStart = segmentEnd;
  }
  return static_cast<int64_t>(copied);
}

bool HttpBodyReader::seek(int64_t offset) {
  if (offset < 0 || offset > size_) return false;
  position_ = offset;
  return true;
}

}  // namespace vx
