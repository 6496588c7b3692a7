// Work-arounds for the Unicorn engine, applied by symbol interposition: the
// store path of Debian 12's Unicorn 2.0.x (the build's fallback engine; the
// pinned one is 2.1.1), and under AddressSanitizer the header that 2.1.1's
// uc_close() leaves behind (at the end). Also what the board runs on.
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
#include <link.h>
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "unicorn_fixes.h"

// The build defines the version of the headers that its configure step
// checked against the library; another unicorn.h found first on the include
// path would compile the board against the wrong structures and constants.
static_assert(KIOSK_UNICORN_HEADERS == UC_API_MAJOR * 10000 + UC_API_MINOR * 100 + UC_API_PATCH,
              "unicorn.h is not the version that the configure step checked");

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

// Under AddressSanitizer only. Unicorn 2.1.1's uc_close() frees the engine's
// array of unmapped regions but keeps its 32-byte header (its g_array_free()
// always preserves the wrapper; Unicorn issue #2027, fixed after 2.1.1), so
// LeakSanitizer reports one leak per engine at exit. This uc_close() takes the
// program's calls: before the library closes the engine it notes the heap
// blocks of that size that the engine points to, and afterwards tells
// LeakSanitizer to ignore those that are still there and emptied as that
// header is (no data, no length, no room, pointer-sized elements). Every other
// block is still checked; with an engine that frees the header (2.0.x) nothing
// is left to ignore.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

extern "C" int __sanitizer_get_ownership(const volatile void *p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);

namespace {

// The start of the header as Unicorn's GArray lays it out.
struct EmptiedArray {
    void *data;
    unsigned len;
    unsigned alloc;
    unsigned elt_size;
};
constexpr size_t kArrayHeaderSize = 32;

bool heap_block(const void *p, size_t size)
{
    return p && __sanitizer_get_ownership(p) && __sanitizer_get_allocated_size(p) == size;
}

}  // namespace

extern "C" uc_err uc_close(uc_engine *uc)
{
    using close_fn = uc_err (*)(uc_engine *);
    static const auto next = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "uc_close"));
    if (!next) return UC_ERR_HANDLE;
    std::vector<const void *> headers;
    if (uc && __sanitizer_get_ownership(uc)) {
        const auto *words = reinterpret_cast<const void *const *>(uc);
        const size_t count = __sanitizer_get_allocated_size(uc) / sizeof(void *);
        for (size_t i = 0; i < count; ++i) {
            if (heap_block(words[i], kArrayHeaderSize)) headers.push_back(words[i]);
        }
    }
    const uc_err err = next(uc);
    for (const void *p : headers) {
        if (!heap_block(p, kArrayHeaderSize)) continue;  // freed by the library
        const auto *a = static_cast<const EmptiedArray *>(p);
        if (!a->data && a->len == 0 && a->alloc == 0 && a->elt_size == sizeof(void *)) {
            __lsan_ignore_object(p);
        }
    }
    return err;
}
#endif

namespace sim {

bool unicorn_fixes_active() { return decide(); }

const char *engine_version()
{
    static const std::string text = [] {
        unsigned major = 0, minor = 0;
        uc_version(&major, &minor);
        char buf[96];
        if (major == UC_API_MAJOR && minor == UC_API_MINOR) {
            std::snprintf(buf, sizeof buf, "Unicorn %u.%u.%d%s", major, minor, UC_API_PATCH,
                          decide() ? " with the store-path fix" : "");
        } else {
            std::snprintf(buf, sizeof buf, "Unicorn %u.%u, built for %d.%d.%d%s", major, minor,
                          UC_API_MAJOR, UC_API_MINOR, UC_API_PATCH,
                          decide() ? ", with the store-path fix" : "");
        }
        return std::string(buf);
    }();
    return text.c_str();
}

const char *engine_library()
{
    static const std::string file = [] {
        std::string name;
        // Linked in, so loaded already: RTLD_NOLOAD finds it by its soname
        // and loads nothing.
        void *handle = dlopen("libunicorn.so.2", RTLD_LAZY | RTLD_NOLOAD);
        link_map *map = nullptr;
        if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
            name = map->l_name;
        }
        if (handle) dlclose(handle);
        return name;
    }();
    return file.c_str();
}

}  // namespace sim
