#include <gtest/gtest.h>

#include "support/libre_blocks.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace {

// The count behind every test's leak check: a block libre makes inside
// itself (mbuf_alloc's own mem_zalloc) is seen as well as one made here,
// and each is gone once its last reference is.
TEST(LibreBlocks, ABlockLibreMakesIsCountedUntilItsLastReferenceGoes) {
    const auto mark = testsupport::libre_block_mark();
    struct mbuf* buffer = mbuf_alloc(64);
    ASSERT_NE(buffer, nullptr);
    char* text = nullptr;
    ASSERT_EQ(str_dup(&text, "kept"), 0);
    const auto alive = testsupport::libre_blocks_since(mark);
    // The mbuf, its buffer, the string.
    EXPECT_GE(alive.size(), 3u) << testsupport::describe_libre_blocks(alive);
    EXPECT_NE(testsupport::describe_libre_blocks(alive).find("bytes"), std::string::npos);

    mem_ref(text);
    mem_deref(text);
    EXPECT_EQ(testsupport::libre_blocks_since(mark).size(), alive.size()) << "a reference is still held";
    mem_deref(text);
    mem_deref(buffer);
    EXPECT_TRUE(testsupport::libre_blocks_since(mark).empty())
        << testsupport::describe_libre_blocks(testsupport::libre_blocks_since(mark));
}

}  // namespace
