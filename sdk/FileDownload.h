// Streams a reply body into a local file for the download calls.
//
// The body goes to a temporary file beside the destination (created 0600)
// and is moved into place by commit() once the transfer has ended with a
// reply, so a broken or cancelled transfer never leaves a partial file at the
// destination; discard() (and the destructor, unless committed) removes the
// temporary file.
//
// Threading: the sink installed by attach() runs on the transfer's thread;
// commit() and discard() must be called after the transfer has ended.
#pragma once

#include <memory>
#include <string>

#include "sdk/HttpRequest.h"

namespace vx {

class FileDownload : public std::enable_shared_from_this<FileDownload> {
 public:
  explicit FileDownload(std::string destination);
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // Creates the temporary file and makes the request write its body there.
  // False (with nothing installed) when the file cannot be created.
  bool attach(HttpRequest& request);
  // Moves the received body into place; false when that fails.
  bool commit();
  void discard();

  const std::string& destination() const { return destination_; }

 private:
  bool write(const char* data, size_t size);
  void closeFile();

  std::string destination_;
  std::string tempPath_;
  int fd_ = -1;
  bool writeFailed_ = false;
};

}  // namespace vx
