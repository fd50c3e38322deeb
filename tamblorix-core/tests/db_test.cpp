#include "tamblorix/core/db.hpp"

#include <gtest/gtest.h>

namespace tamblorix::core::db {
namespace {

TEST(Db, Smoke) {
  auto db = Db::open("/tmp/tx-smoke/drive.sqlite3");
  ASSERT_TRUE(db) << db.error().detail();
}

}  // namespace
}  // namespace tamblorix::core::db
