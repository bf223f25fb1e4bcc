// The texture-atlas table: 256 buckets of chained entries, keyed by the
// engine's usual name hash (h = 5, then h = h * 33 ^ byte).
#include "game/texture_atlas.h"

#include "pack/pack.h"

#include <SDL.h>
#include <string.h>

namespace
{

// Must stay a power of two: hash_key turns the hash into a bucket index by masking with
// bucket_count - 1, not by taking a remainder.
constexpr uint32_t bucket_count = 256;

// Each bucket is a singly linked chain with the newest entry at its head; count is the number of
// distinct keys across all buckets and lets get_texture_atlas_value skip empty tables.
struct texture_atlas_state {
    struct texture_atlas_entry *buckets[bucket_count];
    int count;
};

texture_atlas_state g_atlas;

// Worked example for the key "a" (byte 97): h = 5 * 33 ^ 97 = 165 ^ 97 = 196, and 196 & 255 puts
// it in bucket 196.
uint32_t hash_key(const char *key)
{
    uint32_t h = 5;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        h = (h * 33u) ^ *p;
    }
    return h & (bucket_count - 1);
}

} // namespace

// Adding a key that is already present returns the existing entry and leaves count unchanged. A
// new entry is zeroed by calloc, so every level path is null and every scale_enum is 0 until
// texture_atlas_set_level fills it.
struct texture_atlas_entry *texture_atlas_add(const char *key)
{
    const uint32_t b = hash_key(key);
    for (struct texture_atlas_entry *e = g_atlas.buckets[b]; e; e = e->next) {
        if (SDL_strcmp(e->key, key) == 0) {
            return e;
        }
    }
    struct texture_atlas_entry *e =
        (struct texture_atlas_entry *)SDL_calloc(1, sizeof(struct texture_atlas_entry));
    if (!e) {
        return nullptr;
    }
    e->key = SDL_strdup(key);
    if (!e->key) {
        SDL_free(e);
        return nullptr;
    }
    // The new entry goes in at the head of the chain, so a key added later is found before older
    // keys in the same bucket.
    e->next = g_atlas.buckets[b];
    g_atlas.buckets[b] = e;
    g_atlas.count++;
    return e;
}

// Rejects a null entry or an index outside 0..RENDERSTREAM_TIER_COUNT-1 by returning 0; a null
// path clears the level.
int texture_atlas_set_level(struct texture_atlas_entry *entry, int index, const char *path,
                            int32_t scale_enum)
{
    if (!entry || index < 0 || index >= RENDERSTREAM_TIER_COUNT) {
        return 0;
    }
    char *copy = nullptr;
    if (path) {
        copy = SDL_strdup(path);
        if (!copy) {
            return 0;
        }
    }
    // The old path is freed only after the copy succeeded, so on out of memory the entry keeps its
    // previous path and scale.
    SDL_free(entry->path[index]);
    entry->path[index] = copy;
    entry->scale_enum[index] = scale_enum;
    return 1;
}

const struct texture_atlas_entry *texture_atlas_find(const char *key)
{
    if (!key) {
        return nullptr;
    }
    for (struct texture_atlas_entry *e = g_atlas.buckets[hash_key(key)]; e; e = e->next) {
        if (SDL_strcmp(e->key, key) == 0) {
            return e;
        }
    }
    return nullptr;
}

int texture_atlas_count(void)
{
    return g_atlas.count;
}

// Afterwards every bucket is null and count is 0, so the table can be filled again.
void texture_atlas_clear(void)
{
    for (uint32_t b = 0; b < bucket_count; b++) {
        struct texture_atlas_entry *e = g_atlas.buckets[b];
        while (e) {
            struct texture_atlas_entry *next = e->next;
            for (int i = 0; i < RENDERSTREAM_TIER_COUNT; i++) {
                SDL_free(e->path[i]);
            }
            SDL_free(e->key);
            SDL_free(e);
            e = next;
        }
        g_atlas.buckets[b] = nullptr;
    }
    g_atlas.count = 0;
}

void get_texture_atlas_value(struct pack_atlas_value *out, const char *path, size_t length)
{
    // found is cleared first so every early return below reports a miss.
    out->found = 0;
    // Keys are terminated copies; a path with an embedded 0 byte or a very
    // long one cannot be a key.
    char key[1024];
    // Example: length 1023 fits, with the terminator at key[1023]; length 1024 is rejected.
    if (g_atlas.count == 0 || length >= sizeof(key) || memchr(path, 0, length)) {
        return;
    }
    SDL_memcpy(key, path, length);
    key[length] = 0;
    const struct texture_atlas_entry *e = texture_atlas_find(key);
    if (!e) {
        return;
    }
    out->found = 1;
    // These pointers are borrowed from the table and are not copied; they stay valid only until
    // texture_atlas_set_level replaces that level or texture_atlas_clear runs.
    for (int i = 0; i < RENDERSTREAM_TIER_COUNT; i++) {
        out->texture[i] = e->path[i];
        out->scale_enum[i] = e->scale_enum[i];
    }
}
