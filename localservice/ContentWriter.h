// Writes a content of unknown length into a pending upload of the file
// store: cuts the bytes into chunks of kChunkSize, stores each as it fills,
// computes the whole MD5 on the way, and commits at finish(). Holds at most
// one chunk in memory. Not thread-safe; one writer per upload.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "localservice/FileStore.h"

namespace movari::local {

class ContentWriter {
 public:
  ContentWriter(FileStore& store, FileStore::Upload& upload);
  ~ContentWriter();
  ContentWriter(const ContentWriter&) = delete;
  ContentWriter& operator=(const ContentWriter&) = delete;

  // False once the store refused a chunk (status() tells why).
  bool add(const char* data, size_t length);
  // Stores the last chunk and commits; the upload is dropped on failure.
  FsStatus finish();
  // Drops the upload (also done by the destructor when not finished).
  void abort();
  FsStatus status() const { return status_; }
  int64_t size() const { return size_; }

 private:
  bool flush();

  FileStore& store_;
  FileStore::Upload& upload_;
  std::string buffer_;
  EVP_MD_CTX* md5_;
  int64_t size_ = 0;
  FsStatus status_ = FsStatus::OK;
  bool done_ = false;
};

}  // namespace movari::local
