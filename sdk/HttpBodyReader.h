// Reads a request body made of texts, local files and bytes borrowed from
// the request (HttpBodySegment) in order, for a transfer that streams its
// body instead of building it in one piece. Borrowed bytes must outlive the
// reader.
//
// The files are opened and measured when the reader is made; the announced
// size is fixed then. Files are opened with openRegularFile(): one that
// cannot be opened, or is not a regular file (a FIFO, a device, a symbolic
// link in its place), makes the reader not ok() at once.
// A file that shrinks while it is read makes read() fail instead of sending a
// body shorter than announced. One transfer drives a reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/HttpRequest.h"

namespace vx {

class HttpBodyReader {
 public:
  explicit HttpBodyReader(std::vector<HttpBodySegment> segments);
  ~HttpBodyReader();
  HttpBodyReader(const HttpBodyReader&) = delete;
  HttpBodyReader& operator=(const HttpBodyReader&) = delete;

  bool ok() const { return ok_; }
  // Total length of the body in bytes.
  int64_t size() const { return size_; }

  // Copies up to `max` bytes from the current position and moves on; 0 at
  // the end, -1 when a file cannot be read as announced.
  int64_t read(char* buffer, size_t max);
  // Moves the position to `offset` (0 to size()); false when out of range.
  bool seek(int64_t offset);

 private:
  struct Segment {
    HttpBodySegment source;
    int fd = -1;
    int64_t length = 0;
  };
  std::vector<Segment> segments_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool ok_ = true;
};

}  // namespace vx
