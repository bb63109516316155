/*
 * Bytes given to add() feed a running MD5 and collect in a buffer that flush() hands to the store
 * one chunk at a time. finish() sends the remainder and commits with the digest. status_ keeps a
 * failure from the store, and done_ marks the end of the upload's use.
 */
#include "localservice/ContentWriter.h"

#include <algorithm>

namespace movari::local {

// The store and the upload are held by reference and must outlive the writer, whose destructor may
// still abort the upload.
ContentWriter::ContentWriter(FileStore& store, FileStore::Upload& upload)
    : store_(store), upload_(upload), md5_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  buffer_.reserve(static_cast<size_t>(kChunkSize));
}

ContentWriter::~ContentWriter() {
  if (!done_) abort();
  EVP_MD_CTX_free(md5_);
}

bool ContentWriter::flush() {
  // Empty content, or a length that is an exact multiple of kChunkSize, thus adds no empty last
  // chunk.
  if (buffer_.empty()) return true;
  status_ = store_.appendChunk(upload_, buffer_);
  buffer_.clear();
  return status_ == FsStatus::OK;
}

bool ContentWriter::add(const char* data, size_t length) {
  if (status_ != FsStatus::OK || done_) return false;
  EVP_DigestUpdate(md5_, data, length);
  size_ += static_cast<int64_t>(length);
  while (length > 0) {
    const size_t room = static_cast<size_t>(kChunkSize) - buffer_.size();
    const size_t n = std::min(room, length);
    buffer_.append(data, n);
    data += n;
    length -= n;
    // A full buffer is flushed at once, so room is never 0 at the top of the loop. Adding 3000000
    // bytes to an empty buffer stores one chunk of 2097143 and leaves 902857 waiting.
    if (buffer_.size() == static_cast<size_t>(kChunkSize) && !flush()) return false;
  }
  return true;
}

FsStatus ContentWriter::finish() {
  if (done_) return status_;
  // The result is read back through status_ by the next check, so a refused last chunk skips the
  // commit.
  if (status_ == FsStatus::OK) flush();
  if (status_ == FsStatus::OK) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md5_, out, &n);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      hex.push_back(digits[out[i] >> 4]);
      hex.push_back(digits[out[i] & 0xF]);
    }
    status_ = store_.finishUpload(upload_, hex);
  }
  if (status_ != FsStatus::OK) {
    abort();
  }
  done_ = true;
  return status_;
}

void ContentWriter::abort() {
  done_ = true;
  buffer_.clear();
  store_.abortUpload(upload_);
}

}  // namespace movari::local
