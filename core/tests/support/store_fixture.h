#pragma once
// A store opened on a new file of its own, for tests of store operations.

#include <filesystem>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/raw_sqlite.h"
#include "support/temp_dir.h"

namespace testsupport {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = database::Database::open_and_upgrade(path());
        ASSERT_TRUE(opened) << opened.message();
        db_ = std::move(*opened);
    }

    std::filesystem::path path() const { return dir_ / "orlentic.db"; }
    database::Database& db() { return *db_; }
    // A second connection on the same file, for writing what the store never
    // writes and reading what it never returns.
    RawSqlite open_raw() { return RawSqlite(path()); }

    TempDir dir_;
    std::unique_ptr<database::Database> db_;
};

}  // namespace testsupport
