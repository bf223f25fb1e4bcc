// The engine's built-in cvars: renderer and web server, game metadata, and the
// log.* cvars that log_ready registers with the log's own storage.
#include <SDL.h>
#include <unistd.h>

#include "config/config.h"
#include "config/config_internal.h"
#include "log/log.h"
#include "util/util.h"

// Holds the storage variables for the engine's built-in cvars, each set to a starting value, and
// tables that give every cvar a full name, a type, default text, a description and the address of
// its variable. register_renderer_cvars and register_metadata_cvars walk these tables in order and
// hand each entry to cvar_register, stopping at the first failure. register_metadata_cvars also
// locks each metadata cvar and installs log_ready as the emergency hook. log_ready reads
// game_metadata.gameid and game_metadata.deployment, so it needs the metadata cvars registered
// first. It builds the log.* cvars from those values, locks the three text ones, and passes their
// texts to log_configure.
int32_t cvar_renderer_fullscreen = 0;
int32_t cvar_renderer_borderless = 0;
int32_t cvar_renderer_start_headless = 0;
int32_t cvar_renderer_vsync = 1;
// Unsigned because it is registered as CVAR_TYPE_UINT; each variable's C type here matches the
// cvar type its table entry gives.
uint32_t cvar_renderer_background_sleep = 50;
uint32_t cvar_webserver_port = 9001;
int32_t cvar_webserver_enabled = 0;
int32_t cvar_webserver_remote_clients = 0;
int32_t cvar_controller_config_ui = 0;
// String cvars use char pointers that start as nullptr; nothing in this file sets them, so they
// stay null until registration fills them.
char *cvar_http_ca_file = nullptr;
float cvar_simulation_tick_limit = 5.0f;
int32_t cvar_backtrace_engine_frames = 0;

// Every metadata string starts null, and the integer flags start at the same values as their table
// defaults, for example hd_letterbox 1 against "true" and allscreen_max_scale 100 against "100".
char *cvar_game_metadata_devid = nullptr;
char *cvar_game_metadata_devtitle = nullptr;
char *cvar_game_metadata_gameid = nullptr;
char *cvar_game_metadata_gametitle = nullptr;
char *cvar_game_metadata_version = nullptr;
char *cvar_game_metadata_icon = nullptr;
char *cvar_game_metadata_readme = nullptr;
int32_t cvar_game_metadata_deployment = 0;
int32_t cvar_game_metadata_compile_ruby = 0;
char *cvar_game_metadata_packageid = nullptr;
int32_t cvar_game_metadata_vrmode = 0;
int32_t cvar_game_metadata_hd = 0;
int32_t cvar_game_metadata_allscreen = 0;
int32_t cvar_game_metadata_hd_letterbox = 1;
int32_t cvar_game_metadata_hd_max_scale = 0;
int32_t cvar_game_metadata_allscreen_max_scale = 100;
int32_t cvar_game_metadata_scale_quality = 0;
int32_t cvar_game_metadata_highdpi = 0;
char *cvar_game_metadata_orientation = nullptr;
char *cvar_game_metadata_sprites_directory = nullptr;
int32_t cvar_game_metadata_remote_hotload = 0;
char *cvar_game_metadata_ignore_directories = nullptr;
int32_t cvar_game_metadata_ignore_directories_recursively = 0;
char *cvar_game_metadata_orientation_android = nullptr;
char *cvar_game_metadata_orientation_ios = nullptr;
int32_t cvar_game_metadata_orientation_both = 0;
char *cvar_game_metadata_orientation_on_startup = nullptr;
char *cvar_game_metadata_orientation_current = nullptr;

namespace
{

// One table row for cvar_register: type is a CVAR_TYPE_* constant, and storage must point at a
// variable of the matching C type. BOOL and INT use int32_t, UINT uses uint32_t, FLOAT uses float,
// and STRING uses char *. default_text is always text, for example "50" for a UINT.
struct builtin_cvar {
    const char *name;
    int type;
    const char *default_text;
    const char *description;
    void *storage;
};

// Renderer, web server, HTTP, simulation and backtrace cvars, kept local to this file and
// registered by register_renderer_cvars in the order listed.
const builtin_cvar kRendererCvars[] = {
    {"renderer.fullscreen", CVAR_TYPE_BOOL, "false", "True if we should use the whole display",
     &cvar_renderer_fullscreen},
    {"renderer.borderless", CVAR_TYPE_BOOL, "false",
     "True if non-fullscreen windows should be borderless", &cvar_renderer_borderless},
    {"renderer.start_headless", CVAR_TYPE_BOOL, "false",
     "True if we shouldn't show a window at startup", &cvar_renderer_start_headless},
    {"renderer.vsync", CVAR_TYPE_BOOL, "true", "True if we should sync-to-vblank when presenting",
     &cvar_renderer_vsync},
    {"renderer.background_sleep", CVAR_TYPE_UINT, "50",
     "Milliseconds to sleep per frame when in the background (zero to disable)",
     &cvar_renderer_background_sleep},
    {"webserver.port", CVAR_TYPE_UINT, "9001",
     "Default port the webserver will listen on if enabled", &cvar_webserver_port},
    {"webserver.enabled", CVAR_TYPE_BOOL, "false",
     "If True, the web server will be started in dev mode.", &cvar_webserver_enabled},
    {"webserver.remote_clients", CVAR_TYPE_BOOL, "false",
     "If True, the web server will respond to http requests other than local host.",
     &cvar_webserver_remote_clients},
    {"http.ca_file", CVAR_TYPE_STRING, "",
     "Certificate file trusted for HTTPS requests (empty: the system's certificates)",
     &cvar_http_ca_file},
    {"simulation.tick_limit", CVAR_TYPE_FLOAT, "5",
     "Seconds a tick may run before the engine stops it as a runaway (0 to never stop it)",
     &cvar_simulation_tick_limit},
    {"backtrace.engine_frames", CVAR_TYPE_BOOL, "false",
     "True if backtraces list the engine's own frames (else folded into one line)",
     &cvar_backtrace_engine_frames},
};

} // namespace

// Metadata rows carry an extra first field before the full name; it is nullptr for deployment,
// remote_hotload, orientation_both, orientation_on_startup and orientation_current.
// register_metadata_cvars reads only the full name and the fields after it.
const struct metadata_cvar config_metadata_cvars[] = {
    {"devid", "game_metadata.devid", CVAR_TYPE_STRING, "orvane", "Developer ID (simple identifier)",
     &cvar_game_metadata_devid},
    {"devtitle", "game_metadata.devtitle", CVAR_TYPE_STRING, "Orvane LLC", "Actual developer name",
     &cvar_game_metadata_devtitle},
    {"gameid", "game_metadata.gameid", CVAR_TYPE_STRING, "hello-SDL", "Game ID (simple identifier)",
     &cvar_game_metadata_gameid},
    {"gametitle", "game_metadata.gametitle", CVAR_TYPE_STRING,
     "Update metadata/game_metadata.txt in your mygame directory to change this title.",
     "Actual game name", &cvar_game_metadata_gametitle},
    {"version", "game_metadata.version", CVAR_TYPE_STRING, "1.0", "Game's version number",
     &cvar_game_metadata_version},
    {"icon", "game_metadata.icon", CVAR_TYPE_STRING, "metadata/icon.png", "Game's icon filename",
     &cvar_game_metadata_icon},
    {"readme", "game_metadata.readme", CVAR_TYPE_STRING, "", "Game's README filename",
     &cvar_game_metadata_readme},
    {nullptr, "game_metadata.deployment", CVAR_TYPE_BOOL, "false",
     "True if this is a production build", &cvar_game_metadata_deployment},
    {"compile_ruby", "game_metadata.compile_ruby", CVAR_TYPE_BOOL, "false",
     "True if production builds cook Ruby source code", &cvar_game_metadata_compile_ruby},
    {"packageid", "game_metadata.packageid", CVAR_TYPE_STRING, "",
     "Package ID in reverse-domain format", &cvar_game_metadata_packageid},
    {"vrmode", "game_metadata.vrmode", CVAR_TYPE_INT, "0", "VR mode", &cvar_game_metadata_vrmode},
    {"hd", "game_metadata.hd", CVAR_TYPE_BOOL, "false", "True if hd rendering should be used.",
     &cvar_game_metadata_hd},
    {"allscreen", "game_metadata.allscreen", CVAR_TYPE_BOOL, "false",
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe "
     "area). hd=true must be set for allscreen to be respected.",
     &cvar_game_metadata_allscreen},
    {"hd_letterbox", "game_metadata.hd_letterbox", CVAR_TYPE_BOOL, "true",
     "0 = Removes letterbox allowing you to see things rendered outside of the screen. 1 = "
     "Renders letterbox.",
     &cvar_game_metadata_hd_letterbox},
    {"hd_max_scale", "game_metadata.hd_max_scale", CVAR_TYPE_INT, "0",
     "Provides the maximum scale allowed 16:9 safe area for game.",
     &cvar_game_metadata_hd_max_scale},
    {"allscreen_max_scale", "game_metadata.allscreen_max_scale", CVAR_TYPE_INT, "100",
     "Provides the maximum scale allowed 16:9 safe area for game.",
     &cvar_game_metadata_allscreen_max_scale},
    {"scale_quality", "game_metadata.scale_quality", CVAR_TYPE_INT, "0",
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest "
     "neighbor, scalequality=1 is linear, scalequality=2 is antialiased.",
     &cvar_game_metadata_scale_quality},
    {"highdpi", "game_metadata.highdpi", CVAR_TYPE_BOOL, "false",
     "If set to true, game will be rendered with High DPI.", &cvar_game_metadata_highdpi},
    {"orientation", "game_metadata.orientation", CVAR_TYPE_STRING, "landscape",
     "Valid values are landscape, or portrait. You can provide both values seperated by a comma "
     "if you want to support both orientations. The value first in the list will be the "
     "starting/default orientation.",
     &cvar_game_metadata_orientation},
    {"sprites_directory", "game_metadata.sprites_directory", CVAR_TYPE_STRING, "sprites",
     "The directory that will recursively searched for texture atlases.",
     &cvar_game_metadata_sprites_directory},
    {nullptr, "game_metadata.remote_hotload", CVAR_TYPE_BOOL, "false",
     "True if remote hotloading should be enabled in build.", &cvar_game_metadata_remote_hotload},
    {"ignore_directories", "game_metadata.ignore_directories", CVAR_TYPE_STRING, "",
     "A comma delimited list of directories that should be ignored during the publishing process "
     "(eg: ignore_directories=tmp,saves,dev,assets). IMPORTANT: Any directory that matches the "
     "ignore list will be ignored REGARDLESS OF HIERARCHY.",
     &cvar_game_metadata_ignore_directories},
    {"ignore_directories_recursively", "game_metadata.ignore_directories_recursively",
     CVAR_TYPE_BOOL, "false",
     "True if the list of ignored directories should be applied recursively to child "
     "directories (default value is false).",
     &cvar_game_metadata_ignore_directories_recursively},
    {"orientation_android", "game_metadata.orientation_android", CVAR_TYPE_STRING, "",
     "Override for orientation of game for Android. If provided, this value will be used for the "
     "orientation on Android (overrides the value provided in orientation=VALUE).",
     &cvar_game_metadata_orientation_android},
    {"orientation_ios", "game_metadata.orientation_ios", CVAR_TYPE_STRING, "",
     "Override for orientation of game for iOS. If provided, this value will be used for the "
     "orientation on Android (overrides the value provided in orientation=VALUE).",
     &cvar_game_metadata_orientation_ios},
    {nullptr, "game_metadata.orientation_both", CVAR_TYPE_BOOL, "false",
     "Internal flag denoting whether or not both landscape and portrait is supported.",
     &cvar_game_metadata_orientation_both},
    {nullptr, "game_metadata.orientation_on_startup", CVAR_TYPE_STRING, "landscape",
     "The orientation the game starts in; landscape when orientation lists both values.",
     &cvar_game_metadata_orientation_on_startup},
    {nullptr, "game_metadata.orientation_current", CVAR_TYPE_STRING, "landscape",
     "The current orientation of the game. It changes at run time when orientation lists both "
     "values or when $zel.toggle_orientation is called.",
     &cvar_game_metadata_orientation_current},
};

// The count comes from sizeof, so adding or removing a row keeps it right without manual edits. It
// is an int because other code indexes the table by it.
const int config_metadata_cvar_count =
    (int)(sizeof(config_metadata_cvars) / sizeof(config_metadata_cvars[0]));

// Returns 1 when every renderer cvar is registered, or 0 at the first failure. Entries registered
// before the failure are not undone here.
int register_renderer_cvars(void)
{
    for (const builtin_cvar &c : kRendererCvars) {
        if (!cvar_register(c.name, c.type, c.description, c.storage, c.default_text)) {
            return 0;
        }
    }
    return 1;
}

// Registers and locks every metadata cvar in table order. Returns 0 at the first failed
// registration, leaving that entry and all later ones unregistered and unlocked.
int register_metadata_cvars(void)
{
    // From here on the fatal exit can finish the log from the cvars.
    log_set_emergency_ready_hook(log_ready);
    for (int i = 0; i < config_metadata_cvar_count; i++) {
        const metadata_cvar &c = config_metadata_cvars[i];
        if (!cvar_register(c.name, c.type, c.description, c.storage, c.default_text)) {
            return 0;
        }
        // Each lock comes straight after its own registration, so a cvar is never locked before it
        // exists and no row is left registered but unlocked on success.
        cvar_lock(c.name);
    }
    return 1;
}

// Builds the log.* cvars from the metadata cvars and configures the log. It returns 0, with an SDL
// error set, if gameid is not registered, if the filename cannot be allocated, or if any
// registration fails. Otherwise it returns log_configure's result.
int log_ready(void)
{
    // The copy belongs to the caller and is released with SDL_free; a null result is treated as
    // the cvar not being registered.
    char *gameid = cvar_get_string_copy("game_metadata.gameid");
    if (!gameid) {
        SDL_SetError("The cvar game_metadata.gameid is not registered");
        return 0;
    }
    // With the default gameid "hello-SDL", the default log filename becomes "hello-SDL.log".
    char *default_filename = sprintf_alloc("%s.log", gameid);
    // The gameid copy is only needed to format the filename, so it is released at once, before the
    // allocation check, and does not leak on either path.
    SDL_free(gameid);
    if (!default_filename) {
        SDL_OutOfMemory();
        return 0;
    }
    // If deployment is not registered the pointer is null and production is 0, so the development
    // defaults apply. With deployment false, log.level defaults to "debug" and log.stdout to
    // "true"; with it true, they default to "info" and "false".
    const int32_t *deployment = cvar_get_bool("game_metadata.deployment");
    const int production = deployment && *deployment;
    // isatty(1) tests file descriptor 1, standard output, so colored output defaults on only when
    // stdout is a terminal and off when it is piped or redirected.
    const int terminal = isatty(1);

    // A local table whose log.filename default points into default_filename, so that buffer has to
    // stay allocated until the loop below has finished with the table.
    const builtin_cvar log_cvars[] = {
        {"log.filename", CVAR_TYPE_STRING, default_filename, "filename to write log data to",
         &cvar_log_filename},
        {"log.level", CVAR_TYPE_STRING, production ? "info" : "debug",
         "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything "
         "less than.",
         &cvar_log_level},
        {"log.filter_subsystems", CVAR_TYPE_STRING, "",
         "Comma-separated list of subsystems to ignore logging for", &cvar_log_filter_subsystems},
        {"log.stdout", CVAR_TYPE_BOOL, production ? "false" : "true",
         "True if we should write logs to stdout", &cvar_log_stdout},
        {"log.timing", CVAR_TYPE_BOOL, "false",
         "True if we should include the timing in the log output", &cvar_log_timing},
        {"log.level_char", CVAR_TYPE_BOOL, "true",
         "True if we should include the logging level character in the log output",
         &cvar_log_level_char},
        {"log.subsystem", CVAR_TYPE_BOOL, "true",
         "True if we should include the subsystem name in the log output", &cvar_log_subsystem},
        {"log.stdout_color", CVAR_TYPE_BOOL, terminal ? "true" : "false",
         "True if we should colorize logs sent to stdout", &cvar_log_stdout_color},
    };
    int ok = 1;
    // Stops at the first failure but does not return yet, so the filename buffer is still released
    // below on both paths.
    for (const builtin_cvar &c : log_cvars) {
        if (!cvar_register(c.name, c.type, c.description, c.storage, c.default_text)) {
            ok = 0;
            break;
        }
    }
    // Released whether registration succeeded or not, and before the early return, so neither path
    // leaks it.
    SDL_free(default_filename);
    if (!ok) {
        return 0;
    }
    // Only the three text cvars that log_configure reads are locked; the boolean log.* cvars stay
    // unlocked.
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    // The three texts are locked, so they stay put while the log reads them.
    struct log_settings settings;
    settings.level = cvar_log_level;
    // production is passed as computed above, not read back from a cvar, so it matches the
    // defaults that were chosen for log.level and log.stdout.
    settings.production = production;
    settings.filter_subsystems = cvar_log_filter_subsystems;
    settings.filename = cvar_log_filename;
    return log_configure(&settings);
}
