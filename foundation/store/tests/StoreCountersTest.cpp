// The process-wide store counts the benchmarks read: a commit is counted
// once per transaction that wrote, whether explicit or a lone statement;
// reads and rolled-back transactions add no commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/store/SqlConnection.h"
#include "foundation/store/StoreCounters.h"
#include "foundation/store/tests/StoreTestSupport.h"

namespace vx::testing {
namespace {

// Runs a table of steps over one connection to a fresh database and checks how far each step moves
// the process-wide counts. The steps share the connection and table, so they run in order, and
// each must leave no transaction open for the next.
TEST(StoreCounters, CountCommitsTransactionsWritesAndReads) {
  const std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  std::string error;
  auto db = SqlConnection::open(dir + "/counts.db", error);
  ASSERT_TRUE(db) << error;
  ASSERT_TRUE(db->executeUpdate("create table t (v integer)", std::vector<SqlValue>{}));

  struct Step {
    const char* what;
    std::vector<const char*> updates;
    int queries;
    StoreCounters expected;  // the change of each count
  };
  // Begin, commit and rollback also go through executeUpdate and count as updates: two inserts
  // plus begin and commit give 4. The last step's leading blanks and capitals check that a begin
  // is still recognised in that form.
  const Step steps[] = {
      {"a lone write", {"insert into t values (1)"}, 0, {1, 0, 1, 0}},
      {"a transaction of two writes",
       {"begin exclusive transaction", "insert into t values (2)", "insert into t values (3)",
        "commit transaction"},
       0,
       {1, 1, 4, 0}},
      {"a read", {}, 1, {0, 0, 0, 1}},
      {"a rolled-back transaction",
       {"  BEGIN immediate", "insert into t values (4)", "rollback transaction"},
       0,
       {0, 1, 3, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The counts are never reset, so only differences are compared; this also leaves out the
    // create table above.
    const StoreCounters before = storeCounters();
    for (const char* sql : step.updates) {
      ASSERT_TRUE(db->executeUpdate(sql, std::vector<SqlValue>{})) << sql;
    }
    for (int i = 0; i < step.queries; ++i) {
      auto cursor = db->executeQuery("select count(*) from t", std::vector<SqlValue>{});
      ASSERT_TRUE(cursor);
      // count(*) yields one row even for an empty table, so a first row must come.
      ASSERT_TRUE(cursor->next());
    }
    const StoreCounters after = storeCounters();
    EXPECT_EQ(after.commits - before.commits, step.expected.commits);
    EXPECT_EQ(after.transactions - before.transactions, step.expected.transactions);
    EXPECT_EQ(after.updates - before.updates, step.expected.updates);
    EXPECT_EQ(after.queries - before.queries, step.expected.queries);
  }
  // Closes the connection before its directory is removed.
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vx::testing
