/*
 * Receives a reply body in a temporary file and renames it over the destination on success.
 * attach() opens the file and installs the sink, the sink feeds write(), and commit() or discard()
 * ends the download.
 */
#include "sdk/FileDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/base/Log.h"

namespace vx {

FileDownload::FileDownload(std::string destination) : destination_(std::move(destination)) {}

FileDownload::~FileDownload() { discard(); }

bool FileDownload::attach(HttpRequest& request) {
  std::string pattern = destination_ + ".vxpart.XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  fd_ = ::mkstemp(buf.data());
  if (fd_ < 0) {
    VXLogError("cannot create a download file beside %@ (errno %d)", destination_, errno);
    return false;
  }
  tempPath_ = buf.data();
  // The weak pointer keeps the request from owning this object; once it is gone, the sink returns
  // false and the transfer aborts.
  std::weak_ptr<FileDownload> self = weak_from_this();
  request.setResponseBodySink([self](const char* data, size_t size) {
    auto me = self.lock();
    return me && me->write(data, size);
  });
  return true;
}

// Loops over short writes: if 6 of 10 bytes are taken, the next round writes the remaining 4.
bool FileDownload::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeFailed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void FileDownload::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileDownload::commit() {
  if (tempPath_.empty()) return false;
  closeFile();
  if (writeFailed_ || std::rename(tempPath_.c_str(), destination_.c_str()) != 0) {
    VXLogError("cannot store the download at %@", destination_);
    discard();
    return false;
  }
  // Clearing the path keeps the destructor's discard() from unlinking anything after a commit.
  tempPath_.clear();
  return true;
}

void FileDownload::discard() {
  closeFile();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

}  // namespace vx
