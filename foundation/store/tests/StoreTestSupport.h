// A store on a fresh temp folder, opened and migrated, with helpers that read
// and write rows with raw SQL through the store's own queue.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/store/DBAccessor.h"
#include "platform/SecretStore.h"

namespace vx::testing {

// mkdtemp overwrites the X characters in place, so the template has to be a writable string. A
// failure comes back as an empty string, which SetUp turns into a fatal assertion.
inline std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vx-store-XXXXXX").string();
  char* dir = ::mkdtemp(tmpl.data());
  return dir ? std::string(dir) : std::string();
}

class StoreTest : public ::testing::Test {
 protected:
  // A fatal assertion in here makes GoogleTest skip the test body but still run TearDown. The
  // account is set only after initDB has succeeded.
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/movari.db";
    store_ = std::make_unique<DBAccessor>(path_, secrets());
    ASSERT_EQ(store_->initDB([this] { ++errors_; }), kQVSuccess);
    store_->initWithUserID(kUser, root_);
  }
  // The store goes first so that it no longer uses its files when the folder is removed; a test
  // may already have reset it. The error_code overload reports a failed removal without throwing.
  void TearDown() override {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // SetUp calls this while building the store, so an override must return an object that exists by
  // then, such as a member of the fixture.
  virtual SecretStore& secrets() { return SecretStore::shared(); }

  // Runs raw SQL through the store's connection.
  void exec(const std::string& sql, const std::vector<SqlValue>& args = {}) {
    store_->inDatabase([&](SqlConnection& db) { store_->updateDB(db, sql, args); });
  }
  // The result stays -1 when the query yields no cursor or no row, so a failed query cannot pass
  // for a count of zero. The block writes a local by reference and so relies on inDatabase
  // finishing it before returning.
  int64_t count(const std::string& sql, const std::vector<SqlValue>& args = {}) {
    int64_t n = -1;
    store_->inDatabase([&](SqlConnection& db) {
      if (auto c = store_->queryDB(db, sql, args))
        if (c->next()) n = c->int64At(0);
    });
    return n;
  }
  std::vector<std::string> texts(const std::string& sql, const std::vector<SqlValue>& args = {}) {
    std::vector<std::string> out;
    store_->inDatabase([&](SqlConnection& db) {
      if (auto c = store_->queryDB(db, sql, args))
        while (c->next()) out.push_back(c->textAt(0));
    });
    return out;
  }

  void addDir(int64_t id, const std::string& path, int32_t state = 0, int64_t target = kUser,
              int64_t user = kUser) {
    exec(
        "insert into nd_directories (directory_id, name, user_id, parent_id, status, gmt_create, "
        "gmt_modified, target_user_id, abs_path) values (?, ?, ?, 1, ?, 10, 20, ?, ?)",
        {id, "n", user, state, target, path});
  }
  void addFile(int64_t id, const std::string& path, int32_t state = 0, int64_t version = 1,
               int64_t target = kUser, int64_t user = kUser) {
    exec(
        "insert into nd_files (file_id, name, extention, size, hash_md5, version, user_id, "
        "directory_id, status, gmt_create, gmt_modified, target_user_id, abs_path) values (?, 'f', "
        "'txt', 5, 'md5', ?, ?, 1, ?, 10, 20, ?, ?)",
        {id, version, user, state, target, path});
  }
  // The default status 1 is unfinished to the tests, which count 0 as done. The bound values
  // follow the column list, chunk before file, unlike the parameters.
  void addChunk(int64_t fileID, int64_t version, int64_t chunkID, int32_t status = 1,
                int64_t user = kUser) {
    exec(
        "insert into nd_files_parts (chunk_seq, chunk_id, pioneer_chunk_id, succeeding_chunk_id, "
        "file_id, version, offset, size, status, check_sum, chunk_md5, user_id, target_user_id) "
        "values (0, ?, -1, -1, ?, ?, 0, 1, ?, 0, 'm', ?, ?)",
        {chunkID, fileID, version, status, user, user});
  }
  std::vector<std::string> dirPaths() {
    return texts("select abs_path from nd_directories order by abs_path");
  }
  std::vector<std::string> filePaths() {
    return texts("select abs_path from nd_files order by abs_path");
  }

  // The sign-in test compares the stored curUserID with the text "7", so a new value here has to
  // be changed there too.
  static constexpr int64_t kUser = 7;
  std::string dir_;
  std::string path_;
  std::string root_ = "/r/";
  std::unique_ptr<DBAccessor> store_;
  std::atomic<int> errors_{0};
};

}  // namespace vx::testing
