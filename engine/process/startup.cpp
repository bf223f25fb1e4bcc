// Start-up, the fatal start-up exit, the crash handler and shutdown.
#include "process/process.h"

#include "audio/audio.h"
#include "config/config.h"
#include "janitor/janitor.h"
#include "log/log.h"
#include "net/http.h"
#include "net/httpserver.h"
#include "game/game.h"
#include "input/controllers.h"
#include "process/process_internal.h"
#include "render/render.h"
#include "stream/stream.h"
#include "util/physfsrwops.h"
#include "util/util.h"

#include <execinfo.h>
#include <physfs.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

SDL_atomic_t atomic_is_first_simulation_iteration;
SDL_atomic_t atomic_last_completed_global_tick_count;
SDL_atomic_t sleep_occurred_flag;
SDL_atomic_t wake_occurred_flag;
SDL_atomic_t atomic_resize_occurred;
SDL_atomic_t atomic_a11y_activation_occurred_at;

// Created by process_startup and deleted, then set to null, by process_shutdown. The shutdown's
// drain of the event queue reads it, so that drain must run before render_context_delete.
struct render_context *process_render_context;
// Heap copies made near the end of process_startup and handed to interpreter_bootstrap. They are
// the game and base directories, the binary path and the argument line. In deployment both
// directories hold the write directory.
struct process_strings process_saved;

namespace
{

// Size of the buffer for the joined argument line, terminator included. An argument list that does
// not fit loses its trailing arguments (see process_build_argument_line).
constexpr size_t argument_line_size = 1024;
// The handler captures at most this many frames into a fixed stack array, so it allocates nothing
// while handling a fault.
constexpr int crash_frames = 10;

// Command-line results used only during process_startup. It zeroes them first, and at its end
// frees the heap members and sets the pointers to null.
struct startup_state {
    int production_switch;
    const char *game_dir_arg; // first non-switch argument, or null
    char *mygame_dir;         // "%s/mygame" when found beside the executable
    char *game_dir_resolved;  // game_dir_arg made absolute from the working directory
};

struct startup_state g_startup;
// Stays 0 until ignore_sigpipe first runs. Its compare-and-swap to 1 sets the signal disposition
// once, even when several threads call it at the same time.
SDL_atomic_t g_sigpipe_ignored;

// Crash handler: only async-signal-safe calls (write, backtrace on a
// pre-loaded libgcc, backtrace_symbols_fd, _exit).
void crash_signal_handler(int signal_number)
{
    // The message is built by hand in fixed buffers because printf-style formatting is not
    // async-signal-safe.
    void *frames[crash_frames];
    const int count = backtrace(frames, crash_frames);
    char text[32] = "Error: signal ";
    size_t len = strlen(text);
    char digits[12];
    // Digits come out least significant first: signal 11 stores '1','1' and signal 6 stores '6'.
    // The next loop copies them back in reverse order.
    int n = 0;
    unsigned value = (unsigned)signal_number;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && n < (int)sizeof(digits));
    // Stops three bytes short of the end so that ':' and '\n' always fit. With the 14-byte prefix
    // and at most 10 digits, len reaches 24 and every digit is kept.
    while (n > 0 && len < sizeof(text) - 3) {
        text[len++] = digits[--n];
    }
    text[len++] = ':';
    text[len++] = '\n';
    // Descriptor 2 is standard error. The result is dropped because nothing useful can be done
    // about a failed write inside the handler.
    ssize_t ignored = write(2, text, len);
    (void)ignored;
    backtrace_symbols_fd(frames, count, 2);
    // _exit skips atexit handlers and stdio flushing, and neither of those is async-signal-safe
    // after a fault.
    _exit(1);
}

const char *physfs_error_text(void)
{
    // PhysicsFS reports errors by code. A code with no text maps to a fixed fallback, so callers
    // never pass null to a %s format.
    const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "unknown error";
}

// Strips every leading '-'; the switch name that remains.
const char *switch_name(const char *arg)
{
    // "--fullscreen" and "-fullscreen" both give "fullscreen". A lone "-" gives an empty name,
    // which matches no switch.
    while (*arg == '-') {
        arg++;
    }
    return arg;
}

void parse_command_line(int argc, char **argv)
{
    // argv[0] is the executable and is skipped.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // The first argument that does not start with '-' becomes the game directory. Later ones
        // are not treated specially here.
        if (arg[0] != '-') {
            if (!g_startup.game_dir_arg) {
                g_startup.game_dir_arg = arg;
            }
            continue;
        }
        // A switch placed before any game directory ends start-up. So "orvane --fullscreen mygame"
        // fails while "orvane mygame --fullscreen" works.
        if (!g_startup.game_dir_arg) {
            startup_failure("The game directory must be provided as the first argument to "
                            "./orvane if you want to use switches.");
        }
        const char *name = switch_name(arg);
        if (strcmp(name, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (strcmp(name, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (strcmp(name, "no-tick") == 0 || strcmp(name, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (strcmp(name, "production") == 0) {
            g_startup.production_switch = 1;
        } else if (strcmp(name, "set") == 0) {
            if (i + 2 >= argc) {
                return; // a name without a value sets nothing and ends parsing
            }
            // "--set renderer.fullscreen true" takes the next two arguments as name and value.
            // Adding 2 here and the loop's own i++ step past both.
            cvar_set(argv[i + 1], argv[i + 2]);
            i += 2;
        }
        // "eval" and anything else reach the scripts through the argument line.
    }
}

// Writes an engine-owned locked cvar; it stays locked for everyone else.
void set_locked_cvar(const char *name, const char *value)
{
    cvar_set_forced(name, value);
}

void normalise_orientation(void)
{
    // The copy is null when the cvar has no value or memory runs out, and "landscape" is used
    // then. The copy is freed at the end whichever branch runs.
    char *o = cvar_get_string_copy("game_metadata.orientation");
    const char *current = o ? o : "landscape";
    const char *both = "false";
    // Only the two exact comma-joined pairs mean both orientations. "portrait,landscape" gives
    // current "portrait" and both "true". Any other value, such as "portrait", passes through
    // unchanged with both "false".
    if (strcmp(current, "portrait,landscape") == 0) {
        current = "portrait";
        both = "true";
    } else if (strcmp(current, "landscape,portrait") == 0) {
        current = "landscape";
        both = "true";
    }
    set_locked_cvar("game_metadata.orientation_current", current);
    set_locked_cvar("game_metadata.orientation_both", both);
    // At start-up the orientation in use is the one current now, so both cvars get the same value.
    set_locked_cvar("game_metadata.orientation_on_startup", current);
    SDL_free(o);
}

int marker_present(const char *path)
{
    PHYSFS_Stat st;
    // The stat must succeed and also report a positive modification time. An entry whose time
    // PhysicsFS cannot read does not count as a marker.
    return PHYSFS_stat(path, &st) && st.modtime > 0;
}

// The running executable itself, so an archive appended to it is found even
// when it was started through PATH (argv[0] is then not a path).
char *executable_path(const char *argv0)
{
    char buffer[4096];
    // /proc/self/exe is a Linux link. readlink does not add a terminator, so one byte is kept free
    // for the '\0'. A failure or an empty result falls back to argv[0].
    const ssize_t len = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (len > 0) {
        buffer[len] = '\0';
        return SDL_strdup(buffer);
    }
    // The caller frees the result with SDL_free. It is null only when both sources are missing or
    // the copy fails.
    return argv0 ? SDL_strdup(argv0) : nullptr;
}

void mount_file_system(int argc, char **argv, char **base_path_out)
{
    // The allocator has to be set before PHYSFS_init, so PhysicsFS uses SDL's allocator from its
    // first allocation.
    if (!util_physfs_use_sdl_allocator()) {
        startup_failure("PHYSFS_setAllocator failed: %s", physfs_error_text());
    }
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr)) {
        startup_failure("PHYSFS_init failed: %s", physfs_error_text());
    }
    char *self = executable_path(argc > 0 ? argv[0] : nullptr);
    if (self) {
        // Each mount in this function passes 0 for appendToPath, which puts it at the front of the
        // search path. The game folder mounted last is therefore searched first, then the
        // installation directory, then the executable.
        PHYSFS_mount(self, nullptr, 0); // no archive appended: adds nothing
        SDL_free(self);
    }

    // SDL_GetBasePath returns a path ending in a separator, and the "%smygame" format below relies
    // on that. The string is handed to the caller through base_path_out.
    char *base = SDL_GetBasePath();
    if (!base) {
        startup_failure("Couldn't find installation directory: %s", SDL_GetError());
    }
    if (!PHYSFS_mount(base, nullptr, 0)) {
        startup_failure("Couldn't mount installation directory: %s", physfs_error_text());
    }
    // A relative game path names a folder from where the engine was started
    // (./build/release/engine/process/orvane mygame); only when no such folder
    // exists there is it taken from the executable's folder, as fused and
    // installed games expect.
    if (g_startup.game_dir_arg && g_startup.game_dir_arg[0] != '/') {
        // Resolution must happen before the chdir below, because afterwards a relative path would
        // be looked up from the installation directory. Run from /src, "orvane mygame" finds
        // /src/mygame when that folder exists. Otherwise game_dir_arg stays relative and is read
        // after the chdir.
        char resolved[PATH_MAX];
        struct stat st;
        if (stat(g_startup.game_dir_arg, &st) == 0 && S_ISDIR(st.st_mode) &&
            realpath(g_startup.game_dir_arg, resolved)) {
            g_startup.game_dir_resolved = SDL_strdup(resolved);
            if (g_startup.game_dir_resolved) {
                // game_dir_arg now points into game_dir_resolved, so process_startup clears both
                // together at its end.
                g_startup.game_dir_arg = g_startup.game_dir_resolved;
            }
        }
    }
    // With --production the working directory is left unchanged.
    if (!g_startup.production_switch && chdir(base) != 0) {
        log_warn("Engine", "Couldn't change the working directory to '%s'", base);
    }
    // A named folder always wins. Without one, the "mygame" folder beside the engine is mounted
    // only when no "app" is already visible from the executable or installation directory. When
    // neither exists, start-up fails.
    if (g_startup.game_dir_arg) {
        if (!PHYSFS_mount(g_startup.game_dir_arg, nullptr, 0)) {
            startup_failure("Couldn't mount '%s' directory: %s", g_startup.game_dir_arg,
                            physfs_error_text());
        }
    } else if (!PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        // base ends with a separator, so "/opt/game/" gives "/opt/game/mygame".
        g_startup.mygame_dir = sprintf_alloc("%smygame", base);
        if (!g_startup.mygame_dir) {
            startup_failure("Out of memory!");
        }
        if (!PHYSFS_mount(g_startup.mygame_dir, nullptr, 0)) {
            startup_failure("Couldn't mount '%s' directory: %s", g_startup.mygame_dir,
                            physfs_error_text());
        }
    } else if (!PHYSFS_exists("app")) {
        startup_failure("There is no game to run: no game folder was named, there is no "
                        "\"mygame\" folder beside the engine, and no game is appended to it.\n"
                        "Start a game with:\n  %s path/to/game\n(a folder holding "
                        "app/main.rb). %s --help lists the switches.",
                        argc > 0 ? argv[0] : "orvane", argc > 0 ? argv[0] : "orvane");
    }
    *base_path_out = base;
}

// A game without metadata takes its folder's name as its id and title, so
// its log and save folders are its own.
void name_game_after_its_folder(void)
{
    // A named folder takes precedence over the mygame folder. With neither, the metadata defaults
    // stay.
    const char *dir = g_startup.game_dir_arg ? g_startup.game_dir_arg : g_startup.mygame_dir;
    if (!dir) {
        return;
    }
    char name[256];
    // The copy is cut to 255 bytes. Trailing slashes are stripped, but a lone "/" is kept. For
    // example, "/games/space/" becomes "/games/space", whose last part is "space".
    SDL_strlcpy(name, dir, sizeof(name));
    size_t len = SDL_strlen(name);
    while (len > 1 && name[len - 1] == '/') {
        name[--len] = '\0';
    }
    const char *slash = SDL_strrchr(name, '/');
    const char *base_name = slash ? slash + 1 : name;
    // "/" leaves an empty base name. "." and ".." name no folder of their own. In these cases the
    // ids are left unchanged.
    if (!*base_name || SDL_strcmp(base_name, ".") == 0 || SDL_strcmp(base_name, "..") == 0) {
        return;
    }
    set_locked_cvar("game_metadata.gameid", base_name);
    set_locked_cvar("game_metadata.gametitle", base_name);
}

const char *yes_no(int flag)
{
    return flag ? "yes" : "no";
}

void log_identity(int deployment, const char *base, const char *game_dir)
{
    // Runs after metadata and the deployment and hotload cvars are final. The working directory
    // line is left out in deployment.
    if (!deployment) {
        log_info("Engine", "Process Working Directory: %s", base);
    }
    struct {
        const char *label;
        const char *cvar;
    } const lines[] = {
        {"Game ID", "game_metadata.gameid"},
        {"Game Title", "game_metadata.gametitle"},
        {"Game Version", "game_metadata.version"},
        {"Game Package ID", "game_metadata.packageid"},
        {"Game Developer ID", "game_metadata.devid"},
        {"Game Developer Title", "game_metadata.devtitle"},
    };
    log_info("Engine", "Game Dir: %s", game_dir);
    for (const auto &line : lines) {
        char *value = cvar_get_string_copy(line.cvar);
        log_info("Engine", "%s: %s", line.label, value);
        SDL_free(value);
    }
    // These read the cvar globals that set_locked_cvar updated earlier in process_startup, so the
    // markers must be checked before this is called.
    log_info("Engine", "Production Build: %s", yes_no(cvar_game_metadata_deployment));
    log_info("Engine", "Remote Hotload: %s", yes_no(cvar_game_metadata_remote_hotload));
}

// Returns the write directory (owned by PhysicsFS or by base).
const char *set_write_directory(int deployment, const char *base)
{
    // Outside deployment, writes go to the installation directory, which mount_file_system has
    // already mounted.
    const char *dir = base;
    if (deployment) {
        // The titles name folders: an empty one falls back to the game id, and
        // none may climb out of the per-user directory.
        char *org_title = cvar_get_string_copy("game_metadata.devtitle");
        char *app_title = cvar_get_string_copy("game_metadata.gametitle");
        char *gameid = cvar_get_string_copy("game_metadata.gameid");
        // util_folder_name takes a title and the game id to fall back on. Both results, like the
        // three copies, are heap strings freed below.
        char *org = util_folder_name(org_title, gameid);
        char *app = util_folder_name(app_title, gameid);
        if (!org || !app) {
            startup_failure("Out of memory!");
        }
        // PHYSFS_getPrefDir returns a string that PhysicsFS owns, so dir stays valid after the
        // frees below and the caller must not free it. A null result (failure) is caught by the
        // next check.
        dir = PHYSFS_getPrefDir(org, app);
        SDL_free(org_title);
        SDL_free(app_title);
        SDL_free(gameid);
        SDL_free(org);
        SDL_free(app);
    }
    if (!dir || !PHYSFS_setWriteDir(dir)) {
        startup_failure("Couldn't set write directory: %s", physfs_error_text());
    }
    // base is already in the search path. A per-user directory is mounted at the front, so files
    // written there are found before the game's own files.
    if (strcmp(dir, base) != 0 && !PHYSFS_mount(dir, nullptr, 0)) {
        startup_failure("Couldn't mount write directory: %s", physfs_error_text());
    }
    // The result is not checked here; log_ready, called next in process_startup, reports whether
    // logging could start.
    PHYSFS_mkdir("logs");
    return dir;
}

// Handed to config_set_fatal_handler, so a metadata error ends start-up the same way as any other
// failure.
void metadata_fatal(const char *message)
{
    startup_failure("%s", message);
}

char *copy_or_empty(const char *text)
{
    // Null is treated as an empty string, so process_saved never holds null. Running out of memory
    // ends start-up.
    char *copy = SDL_strdup(text ? text : "");
    if (!copy) {
        startup_failure("Out of memory!");
    }
    return copy;
}

} // namespace

void process_install_signal_stack(void)
{
    // One stack per thread, kept for the life of the thread (threads here
    // live as long as the process). A stack that is already there (a
    // sanitizer's own) is kept: replacing it would make its owner free ours.
    stack_t ss;
    SDL_zero(ss);
    // Passing a null new stack only queries the current one. A stack that is present and enabled
    // is left in place.
    if (sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE)) {
        return;
    }
    SDL_zero(ss);
    ss.ss_size = 64 * 1024;
    ss.ss_sp = malloc(ss.ss_size);
    // When malloc fails, no alternate stack is set. A handler installed with SA_ONSTACK then runs
    // on the ordinary stack.
    if (ss.ss_sp) {
        sigaltstack(&ss, nullptr);
    }
}

void process_install_crash_handler(void)
{
    // Resolve backtrace now: its first call may load libgcc, which must never
    // happen inside the handler.
    void *warm[1];
    backtrace(warm, 1);
    process_install_signal_stack();
    struct sigaction sa;
    SDL_zero(sa);
    sa.sa_handler = crash_signal_handler;
    // SA_ONSTACK runs the handler on the alternate stack, so a fault caused by stack overflow can
    // still be reported. SA_RESETHAND restores the default action first, so a fault inside the
    // handler ends the process instead of looping.
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // Only SIGSEGV is caught. Every other signal keeps its existing action.
    sigaction(SIGSEGV, &sa, nullptr);
}

void ignore_sigpipe(void)
{
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    if (SDL_AtomicCAS(&g_sigpipe_ignored, 0, 1)) {
        signal(SIGPIPE, SIG_IGN);
    }
}

void startup_failure(const char *format, ...)
{
    log_emergency_quit();
    char message[256];
    va_list ap;
    va_start(ap, format);
    // The formatted message is cut to 255 bytes.
    SDL_vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    // SDL allows this call before SDL_Init, so the box appears even for failures that happen
    // before video starts.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
    if (PHYSFS_isInit()) { // deinit of a file system never started crashes
        PHYSFS_deinit();
    }
    SDL_Quit();
    // exit runs atexit handlers and flushes stdio, unlike the crash handler's _exit.
    exit(1);
}

void process_build_argument_line(int argc, char **argv, char *out, size_t out_size)
{
    // total counts the bytes the joined line would need without the trailing space. used counts
    // the bytes actually written.
    size_t total = 0, used = 0;
    out[0] = '\0';
    // argv[0] is included, and each kept argument is followed by a space. {"orvane", "mygame"}
    // gives "orvane mygame " (14 bytes). total goes 6 then 13, and used stays total plus one, so
    // total <= out_size - 2 keeps room for the terminator. out_size must be at least 2.
    for (int i = 0; i < argc; i++) {
        const size_t len = strlen(argv[i]);
        total += len + (i > 0 ? 1 : 0);
        if (total <= out_size - 2) {
            memcpy(out + used, argv[i], len);
            used += len;
            out[used++] = ' ';
            out[used] = '\0';
        } else {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.",
                    argv[i]);
        }
    }
}

void process_startup(int argc, char **argv)
{
    SDL_AtomicSet(&atomic_is_first_simulation_iteration, 1);
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, -1);
    // Cleared here, then filled by parse_command_line and mount_file_system.
    g_startup = startup_state{};

    // SDL_Init(0) starts only SDL's core, which is enough for SDL_GetError and logging. Video
    // waits until after the command line is read.
    if (SDL_Init(0) != 0) {
        startup_failure("SDL_Init(0) failed: %s", SDL_GetError());
    }
    if (!log_init()) {
        startup_failure("Failed to initialize logging: %s", SDL_GetError());
    }
    // Cvars must be registered before parse_command_line, which sets renderer cvars by name.
    if (!register_renderer_cvars() || !register_metadata_cvars() ||
        !cvar_register_int("controller.config_ui",
                           "Use the controller config UI? 0==for unknown joysticks, 1==for all "
                           "joysticks, -1==for no joysticks",
                           &cvar_controller_config_ui, 0)) {
        startup_failure("Failed to register engine cvars: %s", SDL_GetError());
    }
    parse_command_line(argc, argv);
    // The framework image runs while the window and the renderer are made.
    interpreter_preload();

    // Each mark records the time since the previous one; the first is measured from
    // startup_timing_begin.
    startup_timing_mark("log and settings");
    // Hints are read when the subsystem starts, so this must come before SDL_Init(SDL_INIT_VIDEO).
    SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        startup_failure("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    }
    if (!threadstream_init()) {
        startup_failure("Thread initialization failed");
    }
    if (!janitor_init()) {
        startup_failure("Couldn't initialize janitor: %s", SDL_GetError());
    }

    startup_timing_mark("video and threads");
    char *base = nullptr;
    mount_file_system(argc, argv, &base);

    // Must be set before load_metadata, so errors in the metadata file end start-up through
    // startup_failure.
    config_set_fatal_handler(metadata_fatal);
    // Only a game without a metadata file is named after its folder.
    if (!PHYSFS_exists("metadata/game_metadata.txt")) {
        name_game_after_its_folder();
    }
    load_metadata("metadata/game_metadata.txt");
    // Runs after load_metadata because it reads the orientation that the file set.
    normalise_orientation();

    const int production_marker = marker_present("metadata/orvane_production_build");
    // Either the switch or the marker file makes a deployment. render_context_new below receives
    // only the marker.
    const int deployment = g_startup.production_switch || production_marker;
    if (deployment) {
        set_locked_cvar("game_metadata.deployment", "1");
    }
    if (marker_present("metadata/orvane_remote_hotload")) {
        set_locked_cvar("game_metadata.remote_hotload", "1");
    }
    const char *game_dir = g_startup.game_dir_arg ? g_startup.game_dir_arg : g_startup.mygame_dir;
    log_identity(deployment, base, game_dir);

    load_cvars_from_file("metadata/cvars.txt");
    load_cvars_from_file("user_cvars.txt");

    // Must follow metadata and the cvar files, because the per-user folder names come from the
    // titles. log_ready needs the logs folder this creates.
    const char *write_dir = set_write_directory(deployment, base);
    if (!log_ready()) {
        startup_failure("Logging startup failed: %s", SDL_GetError());
    }

    startup_timing_mark("files and metadata");
    controllers_load_mapping_files();
    // SDL reads this hint when the game controller subsystem starts, so it is set just before
    // SDL_Init.
    SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
    SDL_Init(SDL_INIT_GAMECONTROLLER);

    startup_timing_mark("controllers");
    process_render_context = render_context_new(!production_marker, 0);
    if (!process_render_context) {
        startup_failure("Couldn't create render context: %s", SDL_GetError());
    }

    startup_timing_mark("window and renderer");
    if (!audio_init()) {
        startup_failure("Couldn't initialize audio");
    }

    startup_timing_mark("audio");
    // In deployment the interpreter sees the write directory as both its game and base directory.
    // Otherwise it gets the game folder (or the installation directory when there is none) and the
    // installation directory.
    if (deployment) {
        process_saved.game_dir = copy_or_empty(write_dir);
        process_saved.base_dir = copy_or_empty(write_dir);
    } else {
        process_saved.game_dir = copy_or_empty(game_dir ? game_dir : base);
        process_saved.base_dir = copy_or_empty(base);
    }
    // argv[0] is stored as given, not the path that executable_path resolves.
    process_saved.binary_path = copy_or_empty(argc > 0 ? argv[0] : "");
    process_saved.argument_line = (char *)SDL_malloc(argument_line_size);
    if (!process_saved.argument_line) {
        startup_failure("Out of memory!");
    }
    process_build_argument_line(argc, argv, process_saved.argument_line, argument_line_size);

    // The first scene: drawn before the framework sets its own grid, so it
    // carries a bottom-left grid for the logical canvas.
    struct threadstream *first = threadstream_allocate();
    // A stream that was not allocated or is already in error gets no header. It is handled after
    // bootstrap below.
    if (first && !first->error) {
        struct render_sizes sizes;
        render_context_get_sizes(process_render_context, &sizes);
        renderstream_pack_scene_header(first);
        // Origin at 0, with the top at the logical height, gives the bottom-left grid.
        renderstream_pack_set_grid(first, 0.0f, (float)sizes.logical_h, -1);
    }
    // Drawing commands of the framework's start-up go into the first scene.
    game_set_scene(first);

    if (!interpreter_bootstrap(process_render_context, process_saved.binary_path,
                               process_saved.argument_line, process_saved.game_dir,
                               process_saved.base_dir)) {
        startup_failure("Couldn't start the Ruby interpreter: %s", SDL_GetError());
    }

    startup_timing_mark("interpreter and framework");
    // The scene is unset before the stream is freed or queued, so nothing writes into it
    // afterwards.
    game_set_scene(nullptr);
    if (first) {
        // A stream that went into error while the framework drew into it is freed, not queued.
        if (first->error) {
            threadstream_free(first);
        } else {
            threadstreamqueue_putitem(render_shared_of(process_render_context)->scene_queue, first);
        }
    }

    // game_dir_arg points into argv or into game_dir_resolved, so it is set to null rather than
    // freed.
    SDL_free(base);
    SDL_free(g_startup.mygame_dir);
    g_startup.mygame_dir = nullptr;
    g_startup.game_dir_arg = nullptr;
    SDL_free(g_startup.game_dir_resolved);
    g_startup.game_dir_resolved = nullptr;

    log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
}

int process_shutdown(void)
{
    // Shutdown runs in a fixed order: game, HTTP, then the game's final quit, before status is
    // read.
    game_quit();
    http_quit();
    game_quit_bang();
    // Failed tests or an exception that ended an --eval/--test run make the
    // status non-zero; quit! has the last word, unless the interpreter could
    // not be restarted.
    const int status = SDL_AtomicGet(&simulation_failed) ? 1 : game_exit_status();
    audio_quit();
    // Batches the simulation never took still own their drop texts.
    struct threadstream *batch;
    // Drains every batch still queued so each one's drop texts are freed before the render context
    // goes.
    while ((batch =
                threadstreamqueue_getitem(render_shared_of(process_render_context)->event_queue))) {
        process_free_event_batch(batch);
    }
    render_context_delete(process_render_context);
    process_render_context = nullptr;
    controllers_quit();
    httpserver_quit();
    janitor_quit();
    game_close();
    threadstream_quit();
    cvar_quit();
    log_quit();
    SDL_Quit();
    PHYSFS_deinit();
    return status;
}
