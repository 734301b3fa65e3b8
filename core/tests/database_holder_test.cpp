// The process-wide database holder. Each case runs in a fresh child process
// (the threadsafe death-test style re-executes the binary), so the holder is
// empty there whatever other tests of this binary did.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/settings.h"
#include "support/raw_sqlite.h"
#include "support/temp_dir.h"

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

// Returns the child's exit status: 0 when every expectation held.
int second_init_keeps_the_first_connection() {
    testsupport::TempDir dir;
    const auto first = dir / "first.db";
    const auto second = dir / "second.db";

    if (auto status = database::init(first); !status) return fail("first init: " + status.message());
    auto again = database::init(second);
    if (again) return fail("second init succeeded");
    if (again.message() != "db already init") return fail("second init: " + again.message());

    // The store still serves the first file through the holder.
    if (auto status = database::settings::set_value("probe", "1", database::instance()); !status)
        return fail(status.message());
    if (testsupport::RawSqlite(first).value("SELECT value FROM settings WHERE key='probe'") != "1")
        return fail("write did not reach the first file");
    if (testsupport::RawSqlite(second).value("SELECT count(*) FROM settings WHERE key='probe'") != "0")
        return fail("write reached the second file");

    auto bad = database::init(dir / "no-such-folder" / "x.db");
    if (bad || bad.message() != "unable to open database file") return fail("bad path: " + bad.message());
    return 0;
}

TEST(DatabaseHolder, StoreUseBeforeInitStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)database::settings::get_value("sys.logLevel", database::instance()),
                 "^database not initialized\n$");
}

TEST(DatabaseHolder, SecondInitFailsAndTheFirstConnectionKeepsServing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(second_init_keeps_the_first_connection()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
