#include "foundation/base/Archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "foundation/base/Log.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// Unix mode bits in the entry's external attributes, as zip tools expect.
bool setMode(zip_t* z, zip_int64_t index, mode_t mode) {
  return zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                          static_cast<zip_uint32_t>(mode) << 16) == 0;
}

bool addEntry(zip_t* z, const fs::path& path, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    zip_int64_t i = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    return i >= 0 && setMode(z, i, st.st_mode);
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    std::string target = fs::read_symlink(path, ec).native();
    if (ec) return false;
    // The buffer must outlive the source until the archive is closed, so
    // libzip gets its own copy.
    void* copy = ::malloc(target.size() ? target.size() : 1);
    if (!copy) return false;
    std::memcpy(copy, target.data(), target.size());
    zip_source_t* src = zip_source_buffer(z, copy, target.size(), /*freep=*/1);
    if (!src) {
      ::free(copy);
      return false;
    }
    zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) {
      zip_source_free(src);
      return false;
    }
    return setMode(z, i, st.st_mode);
  }
  if (!S_ISREG(st.st_mode)) return true;  // sockets, pipes, devices: nothing to keep
  zip_source_t* src = zip_source_file(z, path.c_str(), 0, -1 /* to the end */);
  if (!src) return false;
  zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (i < 0) {
    zip_source_free(src);
    return false;
  }
  return setMode(z, i, st.st_mode);
}

bool addTree(zip_t* z, const fs::path& root, dev_t device) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    std::string name = it->path().lexically_relative(root).generic_string();
    if (S_ISDIR(st.st_mode)) {
      name += '/';
      if (st.st_dev != device) {
        it.disable_recursion_pending();
        continue;
      }
    }
    if (!addEntry(z, it->path(), name, st)) return false;
  }
  return !ec;
}

// The end-of-central-directory record alone: a zip archive with no entries.
bool writeEmptyArchive(const std::string& archivePath) {
  static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
  std::ofstream out(archivePath, std::ios::binary | std::ios::trunc);
  out.write(kEmptyZip, sizeof kEmptyZip);
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

bool archiveFile(const std::string& sourcePath, const std::string& archivePath) {
  bool ok = false;
  struct stat st {};
  if (::lstat(sourcePath.c_str(), &st) == 0) {
    int err = 0;
    ZipPtr z(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
    if (z) {
      fs::path src(sourcePath);
      if (S_ISDIR(st.st_mode)) {
        ok = addTree(z.get(), src, st.st_dev);
      } else {
        ok = addEntry(z.get(), src, src.filename().string(), st);
      }
      // zip_close writes the archive and frees it; after a failure the
      // archive is dropped unwritten by the deleter instead.
      if (ok && zip_get_num_entries(z.get(), 0) == 0) {
        // libzip writes no file for an archive without entries; an empty
        // folder still gets a valid (empty) zip archive.
        ok = writeEmptyArchive(archivePath);
      } else if (ok) {
        ok = zip_close(z.get()) == 0;
        if (ok) (void)z.release();
      }
    }
  }
  if (!ok) {
    VXLogError("can't zip file:%@", sourcePath);
  }
  return ok;
}

}  // namespace vx
