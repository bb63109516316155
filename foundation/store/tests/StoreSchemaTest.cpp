// Creation, check, opening and the schema migrations.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "foundation/store/tests/StoreTestSupport.h"

namespace vx {
namespace {

using testing::makeTempDir;

// Checks what opening a database file does to it: a new file must get the full layout, an older
// one must be brought to schema version 5, and one lacking a table must be refused. Older files
// are built with rawSql from version0Tables, plus globalKeys when the file has to state its
// version; initDB then opens them. Results are read through the store's getters or by direct
// queries inside inDatabase. Each test declares its Folder before the DBAccessor on a file in it,
// so the accessor is destroyed before the folder is deleted.
struct Column {
  std::string name, type;
  bool notNull;
};

std::vector<Column> columnsOf(DBAccessor& store, const std::string& table) {
  std::vector<Column> out;
  store.inDatabase([&](SqlConnection& db) {
    // The table name is a constant of this test, never outside input.
    if (auto c =
            store.queryDB(db, "select name, type, \"notnull\" from pragma_table_info(?)", {table}))
      while (c->next()) out.push_back({c->textAt(0), c->textAt(1), c->int64At(2) != 0});
  });
  return out;
}

// Flattens the columns into one string so that a single comparison covers names, types, NOT NULL,
// number and order. A column {directory_id, BIGINT, true} becomes "directory_id bigint notnull, ".
// The separator also follows the last column, which is why the expected layouts end in ", ".
std::string describe(const std::vector<Column>& cols) {
  std::string s;
  // SQLite reports the standard type names in upper case ("int" as "INT"):
  // compare them in lower case.
  for (const auto& c : cols) {
    std::string type = c.type;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    s += c.name + " " + type + (c.notNull ? " notnull" : "") + ", ";
  }
  return s;
}

// Builds a database file with raw SQL, outside the store.
void rawSql(const std::string& path, const std::vector<std::string>& statements) {
  // ASSERT_EQ requires a function returning void, and a failure leaves this function alone: the
  // calling test goes on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const auto& sql : statements) {
    // SQLite allocates the message only when the statement fails, so it stays null, and is printed
    // as an empty string, otherwise.
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
  }
  // Closed before the caller opens the same path through the store, so that no second connection
  // holds the file during a migration.
  sqlite3_close(db);
}

// The version 0 layout, as older versions of the application created it.
std::vector<std::string> version0Tables() {
  // Compared with the layout expected at version 5, nd_files has no attribute column,
  // nd_user_setting_info has no samba_status, and no named index exists. nd_cache must stay last:
  // the missing-table test drops it with pop_back.
  return {
      "create table nd_users (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id bigint, name "
      "varchar(64), gmt_last_login bigint, recently_files blob, unique (user_id))",
      "create table nd_directories (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, directory_id bigint "
      "not null, name varchar(260), user_id bigint not null, parent_id bigint not null, status "
      "int, gmt_create bigint, gmt_modified bigint, target_user_id bigint, abs_path varchar(260))",
      "create table nd_files (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, file_id bigint not null, "
      "name varchar(260), extention varchar(20), size bigint, hash_md5 varchar(32), version int, "
      "user_id bigint not null, directory_id bigint not null, status int, gmt_create bigint, "
      "gmt_modified bigint, target_user_id bigint, abs_path varchar(260))",
      "create table nd_files_parts (chunk_seq int not null, chunk_id bigint not null, "
      "pioneer_chunk_id bigint not null, succeeding_chunk_id bigint not null, file_id bigint not "
      "null, version int, offset bigint, size bigint, status int, check_sum int, chunk_md5 "
      "varchar(32), user_id bigint, target_user_id bigint)",
      "create table nd_user_setting_info (user_id int not null, name varchar(32), root_dir "
      "varchar(260), proxy_main_type int, proxy_type int, ip varchar(16), port bigint, need_auth "
      "BOOLEAN, proxy_user varchar(32), proxy_password varchar(32), down_limit_type int, "
      "max_download_speed int, up_limit_type int, max_upload_speed int, unique (user_id))",
      "create table nd_exclude_dir (user_id int not null, exclude_dir_path varchar(260))",
      "create table nd_shell_status (abs_path varchar(260), status int)",
      "create table nd_global_setting (key TEXT primary key, value TEXT)",
      "create table nd_groups (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, user_id bigint, user_type "
      "int, local_group_name varchar(260), last_sync_version bigint, owner_id bigint, constraint "
      "uc_uid_and_oid unique (user_id,owner_id))",
      "create table nd_cache (pk_id INTEGER PRIMARY KEY AUTOINCREMENT, file_name varchar(260), "
      "size bigint, md5 varchar(32), cache_time bigint, cache_type int, user_id bigint)",
  };
}

// Returns one insert per settings key, to be run after the tables exist. The schemaVersion row is
// what marks a file as older than 5 but newer than 0, and curUserID names the current account.
// Both arguments are pasted between quotes without escaping, so they must not contain a single
// quote.
std::vector<std::string> globalKeys(const std::string& version, const std::string& user) {
  std::vector<std::string> s;
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"isAutoRun", "1"},
                                                                      {"isDesktopNotify", "1"},
                                                                      {"isHttps", "0"},
                                                                      {"isLanSync", "0"},
                                                                      {"curUserID", user},
                                                                      {"accessToken", ""},
                                                                      {"refreshToken", ""},
                                                                      {"schemaVersion", version},
                                                                      {"computerName", "pc"}})
    s.push_back("insert into nd_global_setting values ('" + k + "', '" + v + "')");
  return s;
}

// Owns a temporary folder for the length of a scope. Declare it before any store that opens a file
// inside: locals are destroyed in reverse order, so the store goes first.
class Folder {
 public:
  Folder() : path(makeTempDir()) {}
  ~Folder() {
    // The error_code overload reports a failed removal through ec; the other one would throw out
    // of the destructor and end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

TEST(StoreSchema, NewFileHasTheSpecifiedLayoutAtVersion5) {
  Folder dir;
  std::string path = dir.path + "/movari.db";
  DBAccessor store(path);
  int loginItems = 0;
  // Hooks are set before initDB because the first one is called while the new file is being set
  // up. The other two are left null.
  store.setDesktopHooks({[&] { ++loginItems; }, nullptr, nullptr});
  int errors = 0;
  ASSERT_EQ(store.initDB([&] { ++errors; }), kQVSuccess);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(loginItems, 1);

  // The layouts keep their written letter case and are lowered just before the comparison.
  // attribute and samba_status stand last in their tables, which is also where ALTER TABLE puts an
  // added column, so new and migrated files can share one column order.
  struct Expect {
    const char* table;
    const char* layout;
  } tables[] = {
      {"nd_users",
       "pk_id INTEGER, user_id bigint, name varchar(64), gmt_last_login bigint, recently_files "
       "blob, "},
      {"nd_directories",
       "pk_id INTEGER, directory_id bigint notnull, name varchar(260), user_id bigint notnull, "
       "parent_id "
       "bigint notnull, status int, gmt_create bigint, gmt_modified bigint, target_user_id bigint, "
       "abs_path varchar(260), "},
      {"nd_files",
       "pk_id INTEGER, file_id bigint notnull, name varchar(260), extention varchar(20), size "
       "bigint, "
       "hash_md5 varchar(32), version int, user_id bigint notnull, directory_id bigint notnull, "
       "status int, "
       "gmt_create bigint, gmt_modified bigint, target_user_id bigint, abs_path varchar(260), "
       "attribute int, "},
      {"nd_files_parts",
       "chunk_seq int notnull, chunk_id bigint notnull, pioneer_chunk_id bigint notnull, "
       "succeeding_chunk_id "
       "bigint notnull, file_id bigint notnull, version int, offset bigint, size bigint, status "
       "int, "
       "check_sum int, chunk_md5 varchar(32), user_id bigint, target_user_id bigint, "},
      {"nd_user_setting_info",
       "user_id int notnull, name varchar(32), root_dir varchar(260), proxy_main_type int, "
       "proxy_type "
       "int, ip varchar(16), port bigint, need_auth BOOLEAN, proxy_user varchar(32), "
       "proxy_password varchar(32), down_limit_type int, max_download_speed int, up_limit_type "
       "int, max_upload_speed int, samba_status int, "},
      {"nd_exclude_dir", "user_id int notnull, exclude_dir_path varchar(260), "},
      {"nd_shell_status", "abs_path varchar(260), status int, "},
      {"nd_global_setting", "key TEXT, value TEXT, "},
      {"nd_groups",
       "pk_id INTEGER, user_id bigint, user_type int, local_group_name varchar(260), "
       "last_sync_version bigint, owner_id bigint, "},
      {"nd_cache",
       "pk_id INTEGER, file_name varchar(260), size bigint, md5 varchar(32), cache_time bigint, "
       "cache_type int, user_id bigint, "},
  };
  for (const auto& t : tables) {
    std::string layout = t.layout;
    // describe lowers only the types, but the column names here are already in lower case, so
    // lowering the whole string changes nothing else.
    for (auto& ch : layout) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(describe(columnsOf(store, t.table)), layout) << t.table;
  }

  std::vector<std::string> indexes;
  std::string samba;
  int64_t synchronous = -1;
  store.inDatabase([&](SqlConnection& db) {
    // Indexes that SQLite makes itself for unique constraints are left out. Ordering by rowid
    // lists the rest as they were created, so the expected list below fixes the order of creation
    // as well as the names and tables.
    if (auto c = store.queryDB(db,
                               "select name || ' ' || tbl_name from sqlite_master where type = "
                               "'index' and name not like 'sqlite_autoindex%' order by rowid"))
      while (c->next()) indexes.push_back(c->textAt(0));
    // columnsOf does not read default values, so the default of samba_status is looked for in the
    // stored CREATE TABLE text.
    if (auto c = store.queryDB(db, "select sql from sqlite_master where name = ?",
                               {"nd_user_setting_info"}))
      if (c->next()) samba = c->textAt(0);
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be read through the store's own connection.
    if (auto c = store.queryDB(db, "PRAGMA synchronous"))
      if (c->next()) synchronous = c->int64At(0);
  });
  std::vector<std::string> expected = {
      "file_id_and_abs_path_and_user_id_index nd_files",
      "file_abs_path_and_status_and_user_id_index nd_files",
      "file_abs_path_and_user_id_index nd_files",
      "file_tuid_and_uid_index nd_files",
      "file_id_and_abs_path_and_status_and_user_id_index nd_files",
      "dir_abs_path_and_user_id_index nd_directories",
      "dir_tuid_and_uid_index nd_directories",
      "dir_abs_path_and_status_and_user_id_index nd_directories",
      "dir_id_and_abs_path_and_user_id_index nd_directories",
      "dir_id_and_user_id_index nd_directories",
      "dir_status_and_user_id_index nd_directories",
      "file_id_and_version_and_user_id_index nd_files_parts",
      "file_id_and_version_status_and_user_id_index nd_files_parts",
      "chunk_id_and_user_id_index nd_files_parts",
      "cache_size_and_md5_and_user_id_index nd_cache",
      "cache_name_and_user_id_index nd_cache",
      "group_id_and_owner_id_index nd_groups",
      "abs_path_index nd_shell_status"};
  EXPECT_EQ(indexes, expected);
  EXPECT_NE(samba.find("samba_status int default 0"), std::string::npos);
  // 0 is OFF: SQLite hands its writes to the operating system without waiting for them to reach
  // the disk.
  EXPECT_EQ(synchronous, 0);

  // Collected in a map so that row order does not matter. Comparing whole maps also fails on a key
  // that should not be there.
  std::map<std::string, std::string> keys;
  store.inDatabase([&](SqlConnection& db) {
    if (auto c = store.queryDB(db, "select key, value from nd_global_setting"))
      while (c->next()) keys[c->textAt(0)] = c->textAt(1);
  });
  std::map<std::string, std::string> expectedKeys = {
      {"isAutoRun", "1"},   {"isDesktopNotify", "1"}, {"isHttps", "0"},
      {"isLanSync", "0"},   {"curUserID", "0"},       {"accessToken", ""},
      {"refreshToken", ""}, {"schemaVersion", "5"},   {"computerName", ""}};
  EXPECT_EQ(keys, expectedKeys);

  struct stat st {};
  // st_mode also holds the file type, so the checks mask it down to the permission bits.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second opening finds version 5 and runs no step.
  store.closeDB();
  // Both stores' hooks add to the same counter. It stays at 1, which shows that the login item
  // hook is not called again for a file already at version 5.
  DBAccessor again(path);
  again.setDesktopHooks({[&] { ++loginItems; }, nullptr, nullptr});
  ASSERT_EQ(again.initDB(nullptr), kQVSuccess);
  EXPECT_EQ(loginItems, 1);
}

TEST(StoreSchema, AppFolderAndFileArePrivate) {
  Folder dir;
  std::string folder = dir.path + "/.movari";
  // The folder exists beforehand with wider permissions, so the 0700 found later must come from
  // initDB narrowing it and not from its creation.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::string path = folder + "/movari.db";
  { std::ofstream(path) << ""; }
  ::chmod(path.c_str(), 0644);
  ::unlink(path.c_str());  // a new file, created by the store
  DBAccessor store(path);
  ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file found wider is narrowed at opening.
  store.closeDB();
  ::chmod(path.c_str(), 0644);
  ::chmod(folder.c_str(), 0755);
  DBAccessor again(path);
  ASSERT_EQ(again.initDB(nullptr), kQVSuccess);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoreSchema, MissingTableIsReportedAndNothingMigrates) {
  Folder dir;
  std::string path = dir.path + "/movari.db";
  auto tables = version0Tables();
  tables.pop_back();  // no nd_cache
  rawSql(path, tables);
  DBAccessor store(path);
  EXPECT_EQ(store.initDB(nullptr), kQVDBTableMissing);
  // The preset text shows two things: a key that is not found leaves the output argument
  // untouched, and the refused opening wrote no schemaVersion row.
  std::string version = "none";
  EXPECT_EQ(store.getGlobalSetting("schemaVersion", version), kQVNotFound);
  EXPECT_EQ(version, "none");

  // A file whose path is a folder cannot be opened.
  DBAccessor onFolder(dir.path);
  EXPECT_EQ(onFolder.initDB(nullptr), kQVDBOpenFailed);
}

TEST(StoreSchema, Version0FileMigratesKeepingItsRows) {
  Folder dir;
  std::string path = dir.path + "/movari.db";
  auto sql = version0Tables();
  // No globalKeys rows are added, so nd_global_setting is empty: that is how a version 0 file
  // looks to the store. The row belongs to account 7, the one selected below before it is read
  // back.
  sql.push_back(
      "insert into nd_files (file_id, name, user_id, directory_id, status, abs_path) values (5, "
      "'a', 7, 1, 0, '/r/a.txt')");
  sql.push_back(
      "insert into nd_user_setting_info (user_id, name, root_dir) values (7, "
      "'corp/alice', '/r/')");
  rawSql(path, sql);
  DBAccessor store(path);
  ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
  std::string v;
  ASSERT_EQ(store.getGlobalSetting("schemaVersion", v), kQVSuccess);
  EXPECT_EQ(v, "5");
  store.initWithUserID(7, "/r/");
  QVFileInfo f;
  ASSERT_EQ(store.getFileInfo(5, "/r/a.txt", f), kQVSuccess);
  EXPECT_EQ(f.fileName, "a");
  UserSettingInfo s;
  // userID is an input here: it selects the settings row that fills the other fields.
  s.userID = 7;
  store.getUserSettingInfo(s);
  // The part of the name up to the first "/" is dropped on the way to version 5, so "corp/alice"
  // becomes "alice".
  EXPECT_EQ(s.name, "alice");
  EXPECT_EQ(s.sambaStatus, 0);
}

TEST(StoreSchema, Version2And3FilesRunOnlyTheirSteps) {
  // The two versions differ by the step that shortens account names: a version 2 file goes through
  // it, a version 3 file is already past it. Each pass builds its own folder and file.
  for (std::string version : {"2", "3"}) {
    Folder dir;
    std::string path = dir.path + "/movari.db";
    auto sql = version0Tables();
    // Files at these versions already have this column, so it is added to the version 0 tables by
    // hand. samba_status is still absent and has to come from the migration.
    sql.push_back("alter table nd_files add attribute int");
    for (auto& s : globalKeys(version, "7")) sql.push_back(s);
    sql.push_back(
        "insert into nd_user_setting_info (user_id, name, root_dir, port) values (7, "
        "'corp/alice', '/r/', 3128)");
    // These names probe the edges of the shortening: one without "/", one with two, and a NULL.
    sql.push_back("insert into nd_user_setting_info (user_id, name) values (8, 'bob')");
    sql.push_back("insert into nd_user_setting_info (user_id, name) values (9, 'a/b/c')");
    sql.push_back("insert into nd_user_setting_info (user_id, name) values (10, NULL)");
    // The row belongs to account 8 while curUserID is 7. It must survive, since removing other
    // accounts' index is part of the step from version 1, which neither of these files runs.
    sql.push_back(
        "insert into nd_files (file_id, name, user_id, directory_id, status, abs_path, attribute) "
        "values (5, 'a', 8, 1, 0, '/r/a.txt', 420)");
    rawSql(path, sql);
    DBAccessor store(path);
    int errors = 0;
    ASSERT_EQ(store.initDB([&] { ++errors; }), kQVSuccess);
    EXPECT_EQ(errors, 0) << version;
    std::string v;
    ASSERT_EQ(store.getGlobalSetting("schemaVersion", v), kQVSuccess);
    EXPECT_EQ(v, "5");
    std::vector<std::string> names;
    store.getAllUserName(names);
    // Sorted so that the check does not depend on the order in which the store lists accounts.
    std::sort(names.begin(), names.end());
    if (version == "2") {
      // Only the text through the first "/" goes: "a/b/c" gives "b/c", not "c". "bob" has no "/"
      // and stays whole, and the NULL name reads as an empty string.
      EXPECT_EQ(names, (std::vector<std::string>{"", "alice", "b/c", "bob"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"", "a/b/c", "bob", "corp/alice"}));
    }
    UserSettingInfo s;
    s.userID = 7;
    store.getUserSettingInfo(s);
    EXPECT_EQ(s.port, 3128);
    EXPECT_EQ(s.sambaStatus, 0);
    // getAllUserName shows NULL and an empty name alike, so a direct count checks that the
    // migration left the NULL in place.
    int64_t nullNames = -1;
    store.inDatabase([&](SqlConnection& db) {
      if (auto c =
              store.queryDB(db, "select count(*) from nd_user_setting_info where name is null"))
        if (c->next()) nullNames = c->int64At(0);
    });
    EXPECT_EQ(nullNames, 1) << version;
    store.initWithUserID(8, "/r/");
    // Preset to something other than the expected 0, so the check proves the state was read from
    // the row.
    int32_t state = 9;
    EXPECT_EQ(store.getFileState(5, "/r/a.txt", state), kQVSuccess);  // data kept
    EXPECT_EQ(state, 0);
  }
}

// Version 1: the account's other accounts lose their index, and a root
// folder named after the old product is renamed on disk and in the store.
TEST(StoreSchema, Version1RenamesOnlyARootFolderNamedAfterTheOldProduct) {
  // In the second case the old name occurs twice in the path and only the last component may
  // change. Both fields begin and end with "/", so they can be joined to the temp folder and to
  // "Docs" without adding separators.
  struct Case {
    std::string rootRel;      // relative to the temp folder
    std::string expectedRel;  // root after migration
  } cases[] = {
      {"/Brisova/", "/VexaDrive/"},
      {"/Brisova/Brisova/", "/Brisova/VexaDrive/"},
      {"/Brisova/sync/", "/Brisova/sync/"},  // the old name is not the root folder's own
  };
  for (const auto& c : cases) {
    Folder dir;
    std::string root = dir.path + c.rootRel;
    // Docs is created on disk and gets a row below, so the test can follow both the folder's
    // contents and its stored path through the rename.
    std::filesystem::create_directories(root + "Docs");
    std::string path = dir.path + "/movari.db";
    auto sql = version0Tables();
    // Version 1 with account 7 as the current one. That makes account 8 the other account, whose
    // index rows are to be dropped.
    for (auto& s : globalKeys("1", "7")) sql.push_back(s);
    sql.push_back("insert into nd_user_setting_info (user_id, name, root_dir) values (7, 'me', '" +
                  root + "')");
    sql.push_back(
        "insert into nd_user_setting_info (user_id, name, root_dir) values (8, 'other', "
        "'/o/')");
    sql.push_back(
        "insert into nd_directories (directory_id, user_id, parent_id, status, "
        "target_user_id, abs_path) values (3, 7, 1, 0, 7, '" +
        root + "Docs/')");
    sql.push_back(
        "insert into nd_files (file_id, user_id, directory_id, status, target_user_id, "
        "abs_path) values (4, 8, 1, 0, 8, '/o/x')");
    sql.push_back("insert into nd_exclude_dir values (8, '/o/skip/')");
    rawSql(path, sql);
    DBAccessor store(path);
    std::vector<std::string> favourites;
    store.setDesktopHooks(
        {nullptr, [&](const std::string& f) { favourites.push_back(f); }, nullptr});
    ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
    std::string expectedRoot = dir.path + c.expectedRel;
    bool renamed = expectedRoot != root;
    EXPECT_TRUE(std::filesystem::is_directory(expectedRoot + "Docs")) << c.rootRel;
    // In the first two cases both operands are false, so the old root must be gone. In the third
    // nothing is renamed and the root must still exist.
    EXPECT_EQ(std::filesystem::exists(root), !renamed || root.find(expectedRoot) == 0);
    UserSettingInfo s;
    s.userID = 7;
    store.getUserSettingInfo(s);
    EXPECT_EQ(s.rootDir, expectedRoot);
    // Lookups go by the selected account, so account 7 is chosen before its folder row is sought
    // under the new root.
    store.initWithUserID(7, expectedRoot);
    QVDirInfo d;
    EXPECT_EQ(store.getDirInfo(expectedRoot + "Docs/", d), kQVSuccess) << c.rootRel;
    // The second hook is called once when the root folder is renamed and not at all when it keeps
    // its name.
    EXPECT_EQ(favourites.size(), renamed ? 1u : 0u);
    // The other account keeps its settings and exclusions, loses its index.
    store.initWithUserID(8, "/o/");
    int32_t state = 0;
    EXPECT_EQ(store.getFileState(4, "/o/x", state), kQVNotFound);
    std::vector<std::string> excluded;
    store.getExcludeDirs(excluded);
    EXPECT_EQ(excluded.size(), 1u);
  }
}

TEST(StoreSchema, HttpsChoiceSurvivesReopeningAndAMissingKeyIsCreated) {
  Folder dir;
  std::string path = dir.path + "/movari.db";
  {
    // Each store lives in its own block, so it is destroyed before the next one opens the file.
    DBAccessor store(path);
    ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
    store.setGlobalSetting("isHttps", "1");
  }
  {
    DBAccessor store(path);
    ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
    GlobalSettingInfo g;
    store.getGlobalSettingInfo(g);
    EXPECT_TRUE(g.isHttpsProtection);
    store.inDatabase([&](SqlConnection& db) {
      // Deletes the row behind the store's setters, leaving a version 5 file with one key short.
      store.updateDB(db, "delete from nd_global_setting where key = ?", {"isHttps"});
    });
  }
  DBAccessor store(path);
  ASSERT_EQ(store.initDB(nullptr), kQVSuccess);
  std::string v;
  ASSERT_EQ(store.getGlobalSetting("isHttps", v), kQVSuccess);
  // The missing key comes back with its default "0", although the file is already at version 5.
  // With the second opening, which kept "1", this shows that defaults fill gaps and never replace
  // a stored value of isHttps.
  EXPECT_EQ(v, "0");
}

}  // namespace
}  // namespace vx
