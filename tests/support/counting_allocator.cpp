/*
 * Counts the allocator traffic that goes through SDL: install swaps SDL's memory functions for
 * wrappers over the C library, and each wrapper bumps a relaxed atomic counter only when its call
 * succeeds or frees a non-null block. Read takes a snapshot of the three counters and works out
 * the live blocks. Calls_since compares that snapshot with an earlier one.
 */
#include "counting_allocator.h"

#include <SDL.h>
#include <atomic>
#include <stdlib.h>

namespace
{

std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_reallocations{0};
std::atomic<int64_t> g_frees{0};

void *counting_malloc(size_t size)
{
    void *p = malloc(size);
    if (p) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void *counting_calloc(size_t count, size_t size)
{
    void *p = calloc(count, size);
    if (p) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void *counting_realloc(void *old, size_t size)
{
    void *p = realloc(old, size);
    // A realloc of null counts as an allocation and any other as a reallocation.
    if (p) {
        (old ? g_reallocations : g_allocations).fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

void counting_free(void *p)
{
    // Freeing null is not counted.
    if (p) {
        g_frees.fetch_add(1, std::memory_order_relaxed);
    }
    free(p);
}

} // namespace

int counting_allocator_install(void)
{
    // SDL answers 0 on success, so 1 means the wrappers are in place.
    return SDL_SetMemoryFunctions(counting_malloc, counting_calloc, counting_realloc,
                                  counting_free) == 0;
}

counting_allocator_snapshot counting_allocator_read(void)
{
    counting_allocator_snapshot s;
    s.allocations = g_allocations.load();
    s.reallocations = g_reallocations.load();
    s.frees = g_frees.load();
    // A realloc moves one block and does not change the count: 5 allocations, 2 reallocations and
    // 3 frees leave 2 live.
    s.live_blocks = s.allocations - s.frees;
    return s;
}

int64_t counting_allocator_calls_since(const counting_allocator_snapshot &before)
{
    counting_allocator_snapshot now = counting_allocator_read();
    // Frees are ignored. For example, 10 allocations and 4 reallocations before, then 13 and 6
    // now, give 5.
    return (now.allocations - before.allocations) + (now.reallocations - before.reallocations);
}
