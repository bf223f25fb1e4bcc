// Scene recorder: runs a game's ticks through the interpreter glue as the
// simulation thread does (no window) and writes every scene it packs to a
// file, each as a 4-byte length and the bytes. Two builds compared byte for
// byte show that a change to the packers or the drawing natives left the
// scenes as they were:
//   scene_record GAME_DIR TICKS OUT_FILE
// The environment reaches the game as usual (ORV_BENCH_MODE, ORV_BENCH_N).
#include <SDL.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "config/config.h"
#include "log/log.h"
#include "game/game.h"
#include "stream/stream.h"
#include "util/util.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: scene_record GAME_DIR TICKS OUT_FILE\n");
        return 2;
    }
    const char *dir = argv[1];
    const int ticks = atoi(argv[2]);
    FILE *out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    SDL_Init(0);
    threadstream_init();
    util_physfs_use_sdl_allocator();
    log_init();
    struct log_settings settings = {"error", 0, "", ""};
    log_configure(&settings);
    cvar_init();
    register_renderer_cvars();
    register_metadata_cvars();
    // What the game writes (logs, backups) goes to a folder of its own, not
    // into the game's sources.
    char write_dir[] = "/tmp/scene_record_XXXXXX";
    if (!mkdtemp(write_dir)) {
        perror("mkdtemp");
        return 1;
    }
    PHYSFS_init(nullptr);
    PHYSFS_setWriteDir(write_dir);
    PHYSFS_mount(dir, nullptr, 1);
    if (!interpreter_bootstrap(nullptr, "./orvane", "./orvane", dir, write_dir)) {
        fprintf(stderr, "bootstrap failed: %s\n", SDL_GetError());
        return 1;
    }
    for (int i = 0; i < ticks && !game_quit_requested(); i++) {
        // The runtime runs a simulation only when 16 ms have passed.
        SDL_Delay(17);
        struct threadstream *scene = threadstream_allocate();
        game_set_scene(scene);
        const int arena = game_arena_save();
        game_current_fps(60, 60);
        game_tick(SDL_GetTicks64());
        game_incremental_gc();
        game_pack_render_passes(nullptr);
        game_arena_restore(arena);
        game_publish_tick_counts(nullptr);
        game_set_scene(nullptr);
        const uint32_t n = scene->length;
        fwrite(&n, 4, 1, out);
        fwrite(scene->data, 1, n, out);
        threadstream_free(scene);
        log_free_entries(log_get_entries());
    }
    fclose(out);
    game_close();
    PHYSFS_deinit();
    cvar_quit();
    log_quit();
    threadstream_quit();
    return 0;
}
