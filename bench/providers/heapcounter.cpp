/*
 * Replaces malloc, calloc, realloc, free and the aligned allocators with versions that forward to
 * glibc's __libc_ functions and keep a running total of the usable bytes in live blocks, plus the
 * highest total seen. Counting uses malloc_usable_size, so each block is measured while it is
 * valid: after allocating, before freeing. HeapCounter reads both totals, and resetPeak lowers the
 * peak to the current total.
 */
#include "heapcounter.h"

#include <atomic>
#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {
std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void add(void *p)
{
    if (!p)
        return;
    const int64_t now =
        g_current.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) + int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // Raises the peak only while the new total exceeds it; a failed exchange reloads peak, so the
    // loop stops once another thread has stored a value at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

void remove(void *p)
{
    if (p)
        g_current.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(size_t size)
{
    void *p = __libc_malloc(size);
    add(p);
    return p;
}
void *calloc(size_t n, size_t size)
{
    void *p = __libc_calloc(n, size);
    add(p);
    return p;
}
void *realloc(void *old, size_t size)
{
    remove(old);
    void *p = __libc_realloc(old, size);
    // A failed realloc with a nonzero size leaves the old block alive, so its bytes, removed
    // above, are counted again; a null result for size zero counts nothing.
    add(p ? p : (size ? old : nullptr));
    return p;
}
void free(void *p)
{
    remove(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    add(p);
    return p;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    *out = memalign(alignment, size);
    return *out ? 0 : 12; // ENOMEM
}
}

namespace HeapCounter {
int64_t current()
{
    return g_current.load();
}
int64_t resetPeak()
{
    const int64_t now = g_current.load();
    g_peak.store(now);
    return now;
}
int64_t peak()
{
    return g_peak.load();
}
} // namespace HeapCounter
