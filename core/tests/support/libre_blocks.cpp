#include "support/libre_blocks.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include <gtest/gtest.h>

#include "sip/stack/loop_thread.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace testsupport {

namespace {

// Every live block libre handed out. Made on first use, since libre
// allocates before main (static initialisers of the core), and never
// destroyed, since it allocates after main too.
struct Blocks {
    std::mutex mutex;
    std::unordered_map<void*, LibreBlock> live;
    std::atomic<std::uint64_t> next_serial{1};
};

Blocks& blocks() {
    static Blocks* all = new Blocks;
    return *all;
}

void track(void* data, std::size_t size, mem_destroy_h* dh) {
    if (!data) return;
    Blocks& b = blocks();
    const std::uint64_t serial = b.next_serial.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(b.mutex);
    b.live[data] = LibreBlock{serial, size, reinterpret_cast<void*>(dh)};
}

// A block libre reallocated, possibly to a new address; one we never saw
// come (made before we stood in front) stays unseen.
void moved(void* from, void* to, std::size_t size) {
    Blocks& b = blocks();
    std::lock_guard lock(b.mutex);
    auto it = b.live.find(from);
    if (it == b.live.end()) return;
    LibreBlock block = it->second;
    b.live.erase(it);
    block.size = size;
    b.live[to] = block;
}

void untrack(void* data) {
    Blocks& b = blocks();
    std::lock_guard lock(b.mutex);
    b.live.erase(data);
}

// libre's own function of the name, behind ours.
template <class F>
F real(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "libre_blocks: libre's %s is not found\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

using Alloc = void* (*)(std::size_t, mem_destroy_h*);
using Realloc = void* (*)(void*, std::size_t);
using ReallocArray = void* (*)(void*, std::size_t, std::size_t, mem_destroy_h*);
using Deref = void* (*)(void*);
using Nrefs = std::uint32_t (*)(const void*);

}  // namespace

std::uint64_t libre_block_mark() { return blocks().next_serial.load(std::memory_order_relaxed); }

std::vector<LibreBlock> libre_blocks_since(std::uint64_t mark) {
    Blocks& b = blocks();
    std::vector<LibreBlock> out;
    {
        std::lock_guard lock(b.mutex);
        for (const auto& [data, block] : b.live)
            if (block.serial >= mark) out.push_back(block);
    }
    std::sort(out.begin(), out.end(), [](const LibreBlock& x, const LibreBlock& y) { return x.serial < y.serial; });
    return out;
}

std::string describe_libre_blocks(const std::vector<LibreBlock>& list) {
    std::ostringstream text;
    std::size_t bytes = 0;
    for (const auto& block : list) bytes += block.size;
    text << list.size() << " libre block(s), " << bytes << " bytes, left alive:";
    const std::size_t shown = std::min<std::size_t>(list.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) {
        const LibreBlock& block = list[i];
        text << "\n  " << block.size << " bytes, destructor ";
        Dl_info info{};
        if (!block.destructor) text << "none";
        else if (!::dladdr(block.destructor, &info)) text << block.destructor;
        else if (info.dli_sname) text << info.dli_sname;
        else  // a static function: where it is, for addr2line
            text << (info.dli_fname ? info.dli_fname : "?") << "+0x" << std::hex
                 << (static_cast<char*>(block.destructor) - static_cast<char*>(info.dli_fbase)) << std::dec;
    }
    if (shown < list.size()) text << "\n  ...";
    return text.str();
}

namespace {

// Fails the test that leaves a libre block it allocated, or that ran a
// stack operation off the libre loop (a release build only counts those).
class StackTestCheck final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (const auto faults = sipstack::take_loop_thread_faults())
            ADD_FAILURE() << faults << " stack operation(s) ran off the libre loop thread before this test";
        mark_ = libre_block_mark();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (const auto left = libre_blocks_since(mark_); !left.empty()) ADD_FAILURE() << describe_libre_blocks(left);
        if (const auto faults = sipstack::take_loop_thread_faults())
            ADD_FAILURE() << faults << " stack operation(s) ran off the libre loop thread";
    }
    std::uint64_t mark_ = 0;
};

const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StackTestCheck);
    return true;
}();

}  // namespace

}  // namespace testsupport

// In front of libre's allocator: the executable's definitions take libre's
// calls to these too (they go through its procedure linkage table).
extern "C" {

void* mem_alloc(size_t size, mem_destroy_h* dh) {
    static const auto next = testsupport::real<testsupport::Alloc>("mem_alloc");
    void* data = next(size, dh);
    testsupport::track(data, size, dh);
    return data;
}

void* mem_zalloc(size_t size, mem_destroy_h* dh) {
    static const auto next = testsupport::real<testsupport::Alloc>("mem_zalloc");
    void* data = next(size, dh);
    testsupport::track(data, size, dh);
    return data;
}

void* mem_realloc(void* data, size_t size) {
    static const auto next = testsupport::real<testsupport::Realloc>("mem_realloc");
    void* moved = next(data, size);
    // A failed realloc leaves the block as it was.
    if (moved) testsupport::moved(data, moved, size);
    return moved;
}

void* mem_reallocarray(void* data, size_t nmemb, size_t membsize, mem_destroy_h* dh) {
    static const auto next = testsupport::real<testsupport::ReallocArray>("mem_reallocarray");
    void* moved = next(data, nmemb, membsize, dh);
    if (!moved) return moved;
    if (data) testsupport::moved(data, moved, nmemb * membsize);
    else testsupport::track(moved, nmemb * membsize, dh);
    return moved;
}

void* mem_deref(void* data) {
    static const auto next = testsupport::real<testsupport::Deref>("mem_deref");
    static const auto nrefs = testsupport::real<testsupport::Nrefs>("mem_nrefs");
    // The last reference: the block is gone once libre's call returns.
    if (data && nrefs(data) == 1) testsupport::untrack(data);
    return next(data);
}

}  // extern "C"
