// Download-cache index and the batch runner of SQL dictionaries.
#include "foundation/store/DBAccessor.h"

namespace vx {

int32_t DBAccessor::addToCache(const std::string& fileName, int64_t fileSize,
                               const std::string& md5, int64_t fileCachedTime, int32_t cacheType) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db,
             "insert into nd_cache (file_name, size, md5, cache_time, cache_type, user_id) values "
             "(?, ?, ?, ?, ?, ?)",
             {fileName, fileSize, md5, fileCachedTime, cacheType, curUserID()});
  });
  return kQVSuccess;
}

int32_t DBAccessor::removeFromCache(const std::string& fileName) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "delete from nd_cache where file_name = ? and user_id = ?",
             {fileName, curUserID()});
  });
  return kQVSuccess;
}

int32_t DBAccessor::clearCache(int32_t cacheType) {
  inDatabase([&](SqlConnection& db) {
    updateDB(db, "delete from nd_cache where cache_type = ? and user_id = ?",
             {cacheType, curUserID()});
  });
  return kQVSuccess;
}

int32_t DBAccessor::clearAllCache() {
  inTransaction([&](SqlConnection& db) {
    int64_t user = curUserID();
    updateDB(db, "delete from nd_cache where user_id = ?", {user});
    updateDB(db, "delete from nd_files_parts where status = ? and user_id = ?",
             {kChunkNeedProcess, user});
  });
  return kQVSuccess;
}

namespace {
// A kept file (cache type 1) that stays indexed: no synchronised file row of
// the same user holds its content, and it was kept on the bound date or
// later (the date is the name of its dated folder, "yyyy-MM-dd/...", which
// sorts as text; the bound is the statement's last parameter). A name
// without a dated folder tells no age and stays.
constexpr const char* kKeptStays =
    "cache_type = 1 and not exists (select 1 from nd_files f where f.user_id = nd_cache.user_id "
    "and f.status = 0 and f.size = nd_cache.size and f.hash_md5 = nd_cache.md5) and not ("
    "substr(file_name, 1, 11) glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/' and "
    "substr(file_name, 1, 10) < ?)";
}  // namespace

int32_t DBAccessor::clearCacheButOnlyCopies(const std::string& keptSince,
                                            std::vector<std::string>& purgeable) {
  purgeable.clear();
  inTransaction([&](SqlConnection& db) {
    const int64_t user = curUserID();
    if (auto c = queryDB(db,
                         std::string("select file_name from nd_cache where user_id = ? and "
                                     "cache_type = 1 and not (") +
                             kKeptStays + ")",
                         {user, keptSince})) {
      while (c->next()) purgeable.push_back(c->textAt(0));
    }
    updateDB(db, std::string("delete from nd_cache where user_id = ? and not (") + kKeptStays + ")",
             {user, keptSince});
    updateDB(db, "delete from nd_files_parts where status = ? and user_id = ?",
             {kChunkNeedProcess, user});
  });
  return kQVSuccess;
}

int32_t DBAccessor::searchInCache(int64_t fileSize, const std::string& md5, int64_t& fileCachedTime,
                                  std::string& fileName) {
  int32_t result = kQVNotFound;
  inDatabase([&](SqlConnection& db) {
    if (auto c = queryDB(db,
                         "select file_name, cache_time from nd_cache where size = ? and md5 = ? "
                         "and user_id = ?",
                         {fileSize, md5, curUserID()})) {
      if (c->next()) {
        fileName = c->textAt(0);
        fileCachedTime = c->int64At(1);
        result = kQVSuccess;
      }
    }
  });
  return result;
}

int32_t DBAccessor::executeUpdateWithSQLDicts(const std::vector<SQLDict>& dicts) {
  inTransaction([&](SqlConnection& db) {
    for (const auto& dict : dicts) updateDB(db, dict.sqlString, dict.paramsDict);
  });
  return kQVSuccess;
}

}  // namespace vx
