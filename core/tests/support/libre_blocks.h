#pragma once
// libre's memory blocks, counted for the tests. libre's own test runner
// takes mem_get_stat before and after each test and fails on a block left
// over; the libre this program builds against answers mem_get_stat with
// ENOSYS (it is built without its memory debugging), so the test binary
// counts the blocks itself: it stands in front of libre's allocator
// (mem_alloc, mem_zalloc, mem_realloc, mem_reallocarray, mem_deref) and
// keeps every live block with the order it came in. A listener of every
// test (libre_blocks.cpp) fails a test that leaves a block it allocated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct LibreBlock {
    std::uint64_t serial = 0;  // the order of its allocation
    std::size_t size = 0;
    void* destructor = nullptr;  // libre's mem_destroy_h, which tells the block's type
};

// The serial the next block gets: a mark to ask about later.
std::uint64_t libre_block_mark();

// The blocks allocated at or after `mark` that are still alive, oldest first.
std::vector<LibreBlock> libre_blocks_since(std::uint64_t mark);

// A few lines naming the blocks: their sizes and destructors.
std::string describe_libre_blocks(const std::vector<LibreBlock>& blocks);

}  // namespace testsupport
