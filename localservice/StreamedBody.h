// Bodies that move piece by piece instead of being held whole in memory:
// the request body of a streamed route (whole-file uploads) and a reply body
// produced on demand (whole-file downloads).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace movari::local {

// Receives one piece of a body; false stops the transfer.
using BodySink = std::function<bool(const char* data, size_t length)>;

// The request body of a streamed route. Exactly one of the reads may be
// called, once, on the thread that serves the request.
class BodyReader {
 public:
  virtual ~BodyReader() = default;

  // The header of one multipart part (content is not part of it).
  struct PartHeader {
    std::string name;
    std::string fileName;
    std::string contentType;
  };
  using PartStart = std::function<bool(const PartHeader& header)>;

  virtual bool isMultipart() const = 0;
  // The raw body, piece by piece. False when the sink stopped or the
  // connection failed.
  virtual bool read(const BodySink& sink) const = 0;
  // A multipart body: `start` for each part, then `sink` for its bytes.
  virtual bool readParts(const PartStart& start, const BodySink& sink) const = 0;
};

// A reply body of known length produced on demand: `produce` writes the
// bytes [offset, offset + length) to `write`, and returns false when it
// cannot (the connection is then cut short).
struct ReplyStream {
  uint64_t length = 0;
  std::function<bool(uint64_t offset, uint64_t length, const BodySink& write)> produce;
};

}  // namespace movari::local
