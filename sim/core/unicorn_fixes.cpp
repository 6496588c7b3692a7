// A fix for the store path of Debian's Unicorn 2.0.x, applied by symbol
// interposition.
//
// Unicorn 2.0.x stubs out QEMU's dirty-memory tracking, so every RAM page
// always looks clean and every guest store takes the softmmu slow path
// (notdirty_write) to check for self-modifying code. That path brackets the
// check with page_collection_lock()/page_collection_unlock(), which build and
// free a GTree (a malloc per store) only to lock pages, and page locks are
// no-ops in Unicorn. Upstream Unicorn dropped the two calls (pull request
// #1838, "Ignore page_collection_lock"); the check itself,
// tb_invalidate_phys_page_fast(), stays and still throws away translated
// blocks that a store overwrites. On ARM the collection is only ever handed
// back to page_collection_unlock(): nothing reads it.
//
// libunicorn.so.2 calls both functions through its PLT, so definitions in the
// executable take precedence over the library's own. This file must therefore
// be linked into every executable that runs the board (machine.cpp refers to
// unicorn_fixes_active() so that the linker always keeps it), and the two
// symbols end up in the executable's dynamic symbol table because the library
// refers to them. For any Unicorn other than 2.0.x the calls go on to the
// library's own functions.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdint>

#include "unicorn_fixes.h"

struct page_collection;

namespace {

using lock_fn = page_collection *(*)(uc_struct *, uint64_t, uint64_t);
using unlock_fn = void (*)(page_collection *);

// 1: the fix applies; 0: forward to the library; -1: not yet decided.
int state = -1;
lock_fn next_lock = nullptr;
unlock_fn next_unlock = nullptr;
char dummy_collection;

bool decide()
{
    if (state < 0) {
        unsigned major = 0, minor = 0;
        uc_version(&major, &minor);
        if (major == 2 && minor == 0) {
            state = 1;
        } else {
            next_lock = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, "page_collection_lock_arm"));
            next_unlock = reinterpret_cast<unlock_fn>(dlsym(RTLD_NEXT, "page_collection_unlock_arm"));
            state = 0;
        }
    }
    return state == 1;
}

}  // namespace

extern "C" {

// tb_page_addr_t is 64 bits wide in every Unicorn target.
page_collection *page_collection_lock_arm(uc_struct *uc, uint64_t start, uint64_t end)
{
    if (decide()) return reinterpret_cast<page_collection *>(&dummy_collection);
    return next_lock ? next_lock(uc, start, end) : nullptr;
}

void page_collection_unlock_arm(page_collection *set)
{
    if (decide()) return;
    if (next_unlock) next_unlock(set);
}

}  // extern "C"

namespace sim {

bool unicorn_fixes_active() { return decide(); }

}  // namespace sim
