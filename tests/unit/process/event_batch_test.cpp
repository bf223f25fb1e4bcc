// Event batches that are discarded instead of delivered (an allocation that
// failed mid-batch, batches left in the queue at shutdown) free the texts
// their drop events own.
#include <gtest/gtest.h>

#include <SDL.h>
#include <string.h>

#include "counting_allocator.h"
#include "process/process_internal.h"
#include "stream/stream.h"

namespace
{

void append(threadstream *batch, const SDL_Event &ev)
{
    ASSERT_TRUE(threadstream_claim_space(batch, sizeof(ev)));
    memcpy(batch->data + batch->length, &ev, sizeof(ev));
    batch->length += sizeof(ev);
}

TEST(EventBatch, ADiscardedBatchFreesItsDropTexts)
{
    ASSERT_TRUE(threadstream_init());
    threadstream *batch = threadstream_allocate();
    ASSERT_NE(batch, nullptr);
    const counting_allocator_snapshot before = counting_allocator_read();
    const uint32_t count = 3;
    ASSERT_TRUE(threadstream_pack_int(batch, (int32_t)count));
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_DROPFILE;
    ev.drop.file = SDL_strdup("/home/player/level.txt");
    append(batch, ev);
    SDL_zero(ev);
    ev.type = SDL_KEYDOWN;
    append(batch, ev);
    SDL_zero(ev);
    ev.type = SDL_DROPTEXT;
    ev.drop.file = SDL_strdup("dropped text");
    append(batch, ev);
    EXPECT_EQ(counting_allocator_read().live_blocks, before.live_blocks + 2);
    process_free_event_batch(batch); // back to the pool, its texts freed
    EXPECT_EQ(counting_allocator_read().live_blocks, before.live_blocks);
    process_free_event_batch(nullptr);
    threadstream_quit();
}

} // namespace
