// Game controllers and raw joysticks: the device events under the
// controller.config_ui policy, the four player slots, each player's 30-entry
// button table with its press/hold/release transitions, the analog values, the
// joysticks the engine opened raw, and the mapping lines scripts add.
// Thread: the simulation thread (the thread that owns the interpreter), and the
// main thread at shutdown once the simulation thread has ended.
// Ownership: the module owns every controller and joystick handle it opens and
// closes them on removal, conversion or controllers_quit. Nothing here touches
// interpreter values: what scripts must hear goes through struct controller_calls.
#pragma once

#include <SDL.h>
#include <stdint.h>

#define CONTROLLER_PLAYERS 4
#define CONTROLLER_KEYS 30

// Button table entries.
enum controller_key_state {
    CONTROLLER_KEY_IDLE = 0,     // up
    CONTROLLER_KEY_PRESSED = 1,  // newly pressed, not yet reported
    CONTROLLER_KEY_HELD = 2,     // reported as down
    CONTROLLER_KEY_RELEASED = 3, // released, not yet reported
};

// What the scripts are told, with the receiver's own data first. Players are
// numbered 1 to 4; names and GUIDs are only valid during the call.
struct controller_calls {
    void *ud;
    void (*connected)(void *ud, int player, const char *name);
    void (*disconnected)(void *ud, int player);
    void (*raw_connected)(void *ud, int32_t jid, const char *name, const char *guid);
    void (*raw_disconnected)(void *ud, int32_t jid);
    void (*raw_axis)(void *ud, int32_t jid, int axis, int value);
    void (*raw_hat)(void *ud, int32_t jid, int hat, int value);
    void (*raw_button)(void *ud, int32_t jid, int button, int pressed);
};

// Handles a joystick or controller event: opening, assigning, removing, and the
// raw axis, hat and button calls. Returns 1 when ev was such an event.
int controllers_handle_event(const SDL_Event *ev, const struct controller_calls *calls);

// Reports the button tables (players 1-4, keys 0-29 in order): released entries
// as "up" (then idle), pressed ones as "down" (then held), held ones as "held".
// kind is CONTROLLER_KEY_RELEASED, CONTROLLER_KEY_PRESSED or CONTROLLER_KEY_HELD.
void controllers_report_keys(void (*report)(void *ud, int player, int key, int kind), void *ud);

// Samples every slot into its button table and analog values (an empty slot
// has all four analog values 0).
void controllers_sample(void);

// Player (1-4)'s analog values: left x, left y, right x, right y.
void controllers_analog(int player, int16_t out[4]);

// One button table's transitions for one sampling: down_now[k] != 0 when key
// k is down. Exposed for the tests of the state machine.
void controllers_apply_sample(int32_t table[CONTROLLER_KEYS],
                              const uint8_t down_now[CONTROLLER_KEYS]);

// Tells a new runtime about the pads already there: connected for every filled
// slot, raw_connected for every joystick the engine holds raw.
void controllers_announce(const struct controller_calls *calls);

// Closes the raw joystick jid if the engine opened it raw and still holds it;
// 0 (and nothing done) for any other id, a player's pad included.
int controllers_close_raw(int32_t jid);

// Closes the raw joystick jid (as controllers_close_raw) and, when its device
// now has a mapping, opens it as a game controller and assigns it to a player.
// 0 when jid is not a joystick the engine holds raw.
int controllers_convert_raw(int32_t jid, const struct controller_calls *calls);

// Adds one mapping line to the platform layer and, when it accepts it, to
// "user_controller_mappings.txt" in base_dir, replacing an earlier line of the
// same GUID. Lines holding CR, LF or NUL are refused. Returns 1 when the
// mapping was accepted and written; failures are logged with their reason.
int controllers_add_mapping(const char *line, size_t length, const char *base_dir);

// Loads the three mapping files through the game's file system, logging how
// many mappings each one added. Main thread, at start-up.
void controllers_load_mapping_files(void);

// Zeroes the button tables (a new interpreter starts with every key up).
void controllers_reset_tables(void);

// Closes every controller and raw joystick.
void controllers_quit(void);
