// Scene framing helpers and the render side's release of finished scenes.
#include "stream/stream.h"

#include <SDL.h>
#include <atomic>
#include <string.h>

namespace
{

// 0 not yet taken, 1 being taken by one thread, 2 fixed.
std::atomic<int> g_offset_state{0};
// Written only by the thread that moves the state from 0 to 1, before the release store of 2;
// readers acquire that 2 first, so a relaxed load is enough.
std::atomic<uint32_t> g_offset_ticks{0};

} // namespace

const int32_t renderstream_texture_tiers[RENDERSTREAM_TIER_COUNT] = {100, 125, 150, 175,
                                                                     200, 250, 300, 400};

// Linear search: 150 gives 2, 120 gives -1.
int renderstream_tier_index(int32_t tier)
{
    for (int i = 0; i < RENDERSTREAM_TIER_COUNT; i++) {
        if (renderstream_texture_tiers[i] == tier) {
            return i;
        }
    }
    return -1;
}

int renderstream_pack_scene_header(threadstream *scene)
{
    return threadstream_pack_int(scene, 0) && threadstream_pack_int(scene, 1);
}

int renderstream_pack_set_grid(threadstream *scene, float origin_x, float origin_y, int32_t unused)
{
    return threadstream_pack_int(scene, cmd_set_grid) && threadstream_pack_float(scene, origin_x) &&
           threadstream_pack_float(scene, origin_y) && threadstream_pack_int(scene, unused);
}

int renderstream_stamp_scene(threadstream *scene, int32_t time_ms)
{
    // Requires the whole 8-byte header, then overwrites only its first word in place, leaving the
    // packed commands untouched.
    if (!scene || scene->length < 8) {
        return 0;
    }
    memcpy(scene->data, &time_ms, 4);
    return 1;
}

int renderstream_queue_scene(threadstream *scene)
{
    // No queue is kept: the scene goes straight back to the pool, so the caller must not touch it
    // afterwards.
    threadstream_free(scene);
    return 1;
}

int renderstream_init(void)
{
    return 1;
}

void renderstream_quit(void) {}

uint32_t renderstream_tick_offset(void)
{
    if (g_offset_state.load(std::memory_order_acquire) == 2) {
        return g_offset_ticks.load(std::memory_order_relaxed);
    }
    int expected = 0;
    // Exactly one thread wins the change from 0 to 1 and samples SDL_GetTicks; every other caller
    // waits for the 2.
    if (g_offset_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_offset_ticks.store(SDL_GetTicks(), std::memory_order_relaxed);
        g_offset_state.store(2, std::memory_order_release);
    } else {
        // Another thread is taking the value right now; it needs only a moment.
        while (g_offset_state.load(std::memory_order_acquire) != 2) {
            SDL_Delay(0);
        }
    }
    return g_offset_ticks.load(std::memory_order_relaxed);
}
