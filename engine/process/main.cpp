// Process entry: the version pre-scan, then start-up and the run loop.
#include "process/process.h"
#include "process/process_internal.h"

#include <build_info.h>
#include <stdio.h>
#include <string.h>

namespace
{

// Every switch the engine and the framework read.
const char usage_text[] =
    "Usage: %s [GAME_DIRECTORY] [SWITCHES]\n"
    "\n"
    "Runs the game in GAME_DIRECTORY (default: \"mygame\" beside the executable, or\n"
    "a game appended to it). Switches come after the game directory:\n"
    "\n"
    "  --fullscreen           start in a full-screen window\n"
    "  --windowed             start in a window\n"
    "  --set NAME VALUE       set the cvar NAME (renderer.vsync, simulation.tick_limit ...)\n"
    "  --production           run as the production build of the game\n"
    "  --no-tick              load the game without running its ticks (with --eval)\n"
    "  --eval FILE            run FILE once the game is loaded\n"
    "  --test FILE            run the game's tests in FILE, print a summary, exit\n"
    "  --record               record the input from the start (--seed N seeds it)\n"
    "  --seed N               the random seed of a recording\n"
    "  --replay FILE          replay a recording (--speed N replays N times as fast)\n"
    "  --speed N              run N simulations a frame\n"
    "  --scale F              scale the window by F\n"
    "  --version              print the engine's version and exit\n"
    "  --help, -h             print this text and exit\n";

} // namespace

int main(int argc, char **argv)
{
    process_install_crash_handler();

    // The version and help switches win wherever they stand and however many
    // dashes they have, before any window, log or file system exists.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const int dashed = *arg == '-';
        while (*arg == '-') {
            arg++;
        }
        if (strcmp(arg, "version") == 0) {
            printf("%s %s\n", ORV_PRODUCT_NAME, ORV_VERSION);
            return 0;
        }
        if (dashed && (strcmp(arg, "help") == 0 || strcmp(arg, "h") == 0)) {
            printf(usage_text, argc > 0 ? argv[0] : "orvane");
            return 0;
        }
    }
    startup_timing_begin();
    process_startup(argc, argv);
    process_run();
    return 0;
}
