#include "statement_cache.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tamblorix::core::db {
namespace {

TEST(StatementCache, KeepsTheSixteenMostRecentlyUsedStatements) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  {
    StatementCache cache(raw, Db::kStatementCacheCapacity);
    auto text = [](int i) { return "SELECT " + std::to_string(i); };
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(cache.acquire(text(i)));
    auto first = cache.acquire(text(0));  // a hit: now the most recent
    ASSERT_TRUE(first);
    ASSERT_TRUE(cache.acquire(text(16)));  // evicts "SELECT 1", the least recent
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_TRUE(cache.contains(text(0)));
    EXPECT_FALSE(cache.contains(text(1)));
    EXPECT_TRUE(cache.contains(text(16)));
    auto again = cache.acquire(text(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);  // the same compiled statement, not a new one
  }
  EXPECT_EQ(sqlite3_next_stmt(raw, nullptr), nullptr);  // all finalised with the cache
  sqlite3_close(raw);
}

}  // namespace
}  // namespace tamblorix::core::db
