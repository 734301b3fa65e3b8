#pragma once
// Gives the heap's free pages back to the system. A thread that serves call
// after call (the stack's) frees what each call held, but its arena keeps
// the pages: they lie between blocks still in use, never at the top where
// the allocator trims by itself, so resident memory would creep up with
// every call. Walking the arena costs too much for every free, so this runs
// at a quiet moment.

namespace orl {

void release_free_heap();

}  // namespace orl
