// Game controllers and raw joysticks (see controllers.h).
#include "input/controllers.h"

#include <string.h>

#include "config/config.h"
#include "log/log.h"
#include "util/physfsrwops.h"
#include "util/util.h"

namespace
{

// Read by controllers_load_mapping_files as the last file, and rewritten under base_dir by
// controllers_add_mapping.
const char k_user_mappings[] = "user_controller_mappings.txt";

// A removal event carries only the instance id, so the id is stored next to the handle to find the
// handle again.
struct raw_joystick {
    SDL_Joystick *handle;
    int32_t jid;
};

// slots[i] is player i + 1's controller. buttons holds one CONTROLLER_KEY_* state per key;
// controllers_apply_sample and controllers_report_keys move it from one state to the next. analog
// holds left X, left Y, right X and right Y from the last controllers_sample.
struct controllers_record {
    SDL_GameController *slots[CONTROLLER_PLAYERS];
    int32_t buttons[CONTROLLER_PLAYERS][CONTROLLER_KEYS];
    int16_t analog[CONTROLLER_PLAYERS][4];
    // The joysticks the engine opened raw: the only ones the natives may close.
    struct raw_joystick *raw;
    // raw is unordered: raw_close_at fills a hole with the last element.
    int raw_count, raw_capacity;
};

controllers_record g_ctl;

const char *const k_player_words[CONTROLLER_PLAYERS] = {"one", "two", "three", "four"};

int32_t controller_jid(SDL_GameController *c)
{
    return (int32_t)SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
}

// Linear search; -1 when the id is not in the set.
int raw_index(int32_t jid)
{
    for (int i = 0; i < g_ctl.raw_count; i++) {
        if (g_ctl.raw[i].jid == jid) {
            return i;
        }
    }
    return -1;
}

// Capacity grows 0 → 4 → 8 → 16. On allocation failure it returns 0 and leaves the set as it was;
// the caller then closes the handle.
int raw_add(SDL_Joystick *handle, int32_t jid)
{
    if (g_ctl.raw_count == g_ctl.raw_capacity) {
        const int capacity = g_ctl.raw_capacity ? g_ctl.raw_capacity * 2 : 4;
        void *grown = SDL_realloc(g_ctl.raw, (size_t)capacity * sizeof(*g_ctl.raw));
        if (!grown) {
            return 0;
        }
        g_ctl.raw = (struct raw_joystick *)grown;
        g_ctl.raw_capacity = capacity;
    }
    g_ctl.raw[g_ctl.raw_count].handle = handle;
    g_ctl.raw[g_ctl.raw_count].jid = jid;
    g_ctl.raw_count++;
    return 1;
}

// Takes the joystick out of the set and closes it.
void raw_close_at(int i)
{
    // The handle is read before the slot is overwritten. Example: [A, B, C] with index 0 closed
    // becomes [C, B].
    SDL_Joystick *handle = g_ctl.raw[i].handle;
    g_ctl.raw[i] = g_ctl.raw[g_ctl.raw_count - 1];
    g_ctl.raw_count--;
    SDL_JoystickClose(handle);
}

// SDL writes 32 hex digits for the 16-byte GUID, plus the terminator.
void guid_text(SDL_JoystickGUID guid, char out[33])
{
    SDL_JoystickGetGUIDString(guid, out, 33);
}

// Matches by instance id, which stays fixed for a connected device, unlike its device index.
int slot_of(SDL_JoystickID jid)
{
    for (int i = 0; i < CONTROLLER_PLAYERS; i++) {
        if (g_ctl.slots[i] && controller_jid(g_ctl.slots[i]) == jid) {
            return i;
        }
    }
    return -1;
}

// Every refusal below closes c, so no controller handle is left open outside a slot.
void open_and_assign(int device, const struct controller_calls *calls)
{
    SDL_GameController *c = SDL_GameControllerOpen(device);
    if (!c) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return;
    }
    SDL_Joystick *j = SDL_GameControllerGetJoystick(c);
    // An added event is handled a tick after SDL queued it, by the device
    // index it had then: pads plugged and unplugged meanwhile can make that
    // index name a controller already in a slot (SDL hands back the same
    // handle, counted twice). Keep one player per controller.
    const int owner = slot_of(SDL_JoystickInstanceID(j));
    if (owner >= 0) {
        log_info("Engine", "Controller instance=%d is already player %d's.",
                 (int)SDL_JoystickInstanceID(j), owner + 1);
        SDL_GameControllerClose(c);
        return;
    }
    const char *name = SDL_GameControllerName(c);
    char guid[33];
    guid_text(SDL_JoystickGetGUID(j), guid);
    char *mapping = SDL_GameControllerMapping(c);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", (int)SDL_JoystickInstanceID(j));
    log_info("Engine", "  Device name: %s", name ? name : "");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(c));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", (unsigned)SDL_GameControllerGetVendor(c));
    log_info("Engine", "  USB Product: 0x%X", (unsigned)SDL_GameControllerGetProduct(c));
    log_info("Engine", "  USB Product version: 0x%X",
             (unsigned)SDL_GameControllerGetProductVersion(c));
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "");
    SDL_free(mapping);

    // Takes the lowest empty slot: with players 1 and 3 taken, a new pad becomes player 2.
    int slot = -1;
    for (int i = 0; i < CONTROLLER_PLAYERS; i++) {
        if (!g_ctl.slots[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        log_info("Engine", "No available controller slots, ignoring.");
        SDL_GameControllerClose(c);
        return;
    }
    // The connected callback runs before the slot is filled, so during it slot_of does not yet
    // find this controller. The player number it gets is 1-based.
    if (calls && calls->connected) {
        calls->connected(calls->ud, slot + 1, name ? name : "");
    }
    g_ctl.slots[slot] = c;
    log_info("Engine", "  Assigned to: player %d", slot + 1);
}

// cvar_controller_config_ui below 0 opens no raw joysticks; at 0 only devices without a controller
// mapping are opened raw; at 1 or more every joystick is opened raw, mapped ones included.
void joystick_added(int device, const struct controller_calls *calls)
{
    const int mapped = SDL_IsGameController(device);
    if (cvar_controller_config_ui < 0) {
        // Devices with a mapping still become controllers (their own event).
        if (!mapped) {
            log_info("Engine", "New non-controller joystick connected, but "
                               "cvar_controller_config_ui is set to not configure them. Ignoring.");
        }
        return;
    }
    if (cvar_controller_config_ui == 0 && mapped) {
        return;
    }
    const char *name = SDL_JoystickNameForIndex(device);
    const unsigned vendor = SDL_JoystickGetDeviceVendor(device);
    const unsigned product = SDL_JoystickGetDeviceProduct(device);
    // A device with this one vendor/product pair is logged with ignore=true and is never opened.
    const int ignore = vendor == 0x046D && product == 0xC626;
    log_info("Engine",
             "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, "
             "ignore=%s",
             device, name ? name : "", vendor, product, ignore ? "true" : "false");
    if (ignore) {
        return;
    }
    SDL_Joystick *j = SDL_JoystickOpen(device);
    if (!j) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", device, name ? name : "",
                  SDL_GetError());
        return;
    }
    const int32_t jid = (int32_t)SDL_JoystickInstanceID(j);
    // SDL returns -1 as the instance id on error; the handle is closed so nothing is left open.
    if (jid == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", device,
                  name ? name : "", SDL_GetError());
        SDL_JoystickClose(j);
        return;
    }
    if (raw_index(jid) >= 0) {
        // Opened twice: SDL counts the references; the set holds one.
        SDL_JoystickClose(j);
        return;
    }
    if (!raw_add(j, jid)) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): Out of memory", device,
                  name ? name : "");
        SDL_JoystickClose(j);
        return;
    }
    char guid[33];
    guid_text(SDL_JoystickGetGUID(j), guid);
    const char *opened_name = SDL_JoystickName(j);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'",
             opened_name ? opened_name : "", device, (unsigned)jid, guid);
    if (calls && calls->raw_connected) {
        calls->raw_connected(calls->ud, jid, opened_name ? opened_name : "", guid);
    }
}

// Closes the handle only if the engine opened it raw, yet raw_disconnected is called for every
// removed joystick, including controllers and devices that were never opened.
void joystick_removed(int32_t jid, const struct controller_calls *calls)
{
    log_info("Engine", "Joystick jid %u disconnected.", (unsigned)jid);
    const int i = raw_index(jid);
    if (i >= 0) {
        raw_close_at(i);
    }
    if (calls && calls->raw_disconnected) {
        calls->raw_disconnected(calls->ud, jid);
    }
}

// Controllers connected but in no slot (a fifth pad, or one whose added event
// was lost to a re-plug) take the free slots, in device order.
void assign_waiting(const struct controller_calls *calls)
{
    if (cvar_controller_config_ui >= 1) {
        return; // controllers are opened by the configuration screen's rules
    }
    // Checks again for a free slot before each device, because open_and_assign may have filled the
    // last one; it stops as soon as all slots are taken.
    for (int d = 0; d < SDL_NumJoysticks(); d++) {
        int free_slot = 0;
        for (int i = 0; i < CONTROLLER_PLAYERS; i++) {
            free_slot |= !g_ctl.slots[i];
        }
        if (!free_slot) {
            return;
        }
        if (SDL_IsGameController(d) && slot_of(SDL_JoystickGetDeviceInstanceID(d)) < 0) {
            open_and_assign(d, calls);
        }
    }
}

// The order is: callback with the 1-based player, slot cleared, handle closed, then assign_waiting
// may give the freed slot to a pad that is waiting.
void controller_removed(int32_t jid, const struct controller_calls *calls)
{
    const int slot = slot_of(jid);
    if (slot < 0) {
        // Not one of the engine's: someone else's handle is not closed here.
        SDL_GameController *other = SDL_GameControllerFromInstanceID(jid);
        const char *name = other ? SDL_GameControllerName(other) : nullptr;
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)jid,
                 name ? name : "[unknown]");
        if (other) {
            log_info("Engine", "This controller was not assigned to a player.");
        }
        return;
    }
    SDL_GameController *c = g_ctl.slots[slot];
    const char *name = SDL_GameControllerName(c);
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", (int)jid,
             name ? name : "[unknown]");
    log_info("Engine", "This was player %s's controller.", k_player_words[slot]);
    if (calls && calls->disconnected) {
        calls->disconnected(calls->ud, slot + 1);
    }
    g_ctl.slots[slot] = nullptr;
    SDL_GameControllerClose(c);
    // Example: with five pads connected and ui below 1, unplugging player 2 makes the fifth pad
    // player 2.
    assign_waiting(calls);
}

// The first line of text after `from` (to the next LF or the end).
const char *line_end(const char *from, const char *end)
{
    const char *p = from;
    while (p < end && *p != '\n') {
        p++;
    }
    return p;
}

} // namespace

// Returns 1 for every joystick or controller event type, including those it only swallows, and 0
// for anything else. For the added events "which" is a device index; for the removed events it is
// an instance id.
int controllers_handle_event(const SDL_Event *ev, const struct controller_calls *calls)
{
    switch (ev->type) {
    case SDL_JOYDEVICEADDED:
        joystick_added(ev->jdevice.which, calls);
        return 1;
    case SDL_JOYDEVICEREMOVED:
        joystick_removed(ev->jdevice.which, calls);
        return 1;
    case SDL_JOYAXISMOTION:
        if (calls && calls->raw_axis) {
            calls->raw_axis(calls->ud, ev->jaxis.which, ev->jaxis.axis, ev->jaxis.value);
        }
        return 1;
    case SDL_JOYHATMOTION:
        if (calls && calls->raw_hat) {
            calls->raw_hat(calls->ud, ev->jhat.which, ev->jhat.hat, ev->jhat.value);
        }
        return 1;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (calls && calls->raw_button) {
            calls->raw_button(calls->ud, ev->jbutton.which, ev->jbutton.button,
                              ev->type == SDL_JOYBUTTONDOWN);
        }
        return 1;
    case SDL_CONTROLLERDEVICEADDED: {
        const char *name = SDL_GameControllerNameForIndex(ev->cdevice.which);
        log_info("Engine", "Game controller connect: idx=%d (%s)", ev->cdevice.which,
                 name ? name : "");
        // At 1 or more, controllers are not opened here; joystick_added opens them raw, and
        // controllers_convert_raw can turn one into a controller later.
        if (cvar_controller_config_ui < 1) {
            open_and_assign(ev->cdevice.which, calls);
        }
        return 1;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(ev->cdevice.which, calls);
        return 1;
    case SDL_JOYBALLMOTION:
    case SDL_JOYBATTERYUPDATED:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERDEVICEREMAPPED:
        return 1;
    default:
        return 0;
    }
}

// A down key that is not HELD becomes PRESSED; an up key that is HELD becomes RELEASED; an up key
// that is still PRESSED stays PRESSED, so a press shorter than one sample is still reported once.
// Example: down → PRESSED, report → HELD, up → RELEASED, report → IDLE.
void controllers_apply_sample(int32_t table[CONTROLLER_KEYS],
                              const uint8_t down_now[CONTROLLER_KEYS])
{
    for (int k = 0; k < CONTROLLER_KEYS; k++) {
        if (down_now[k]) {
            if (table[k] != CONTROLLER_KEY_HELD) {
                table[k] = CONTROLLER_KEY_PRESSED;
            }
        } else if (table[k] == CONTROLLER_KEY_HELD) {
            table[k] = CONTROLLER_KEY_RELEASED;
        }
    }
}

void controllers_sample(void)
{
    // Each button sets key; the D-pad also sets own_key 24–27, so it can be told apart from the
    // left stick, which sets only 1–4. own_key 0 means none. The triggers use keys 22 and 23
    // below.
    static const struct {
        SDL_GameControllerButton button;
        int key, own_key;
    } buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 1, 24},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 2, 25},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 3, 26},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 4, 27},
        {SDL_CONTROLLER_BUTTON_START, 13, 0},
        {SDL_CONTROLLER_BUTTON_B, 14, 0},
        {SDL_CONTROLLER_BUTTON_A, 15, 0},
        {SDL_CONTROLLER_BUTTON_X, 16, 0},
        {SDL_CONTROLLER_BUTTON_Y, 17, 0},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 18, 0},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 19, 0},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 20, 0},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 21, 0},
        {SDL_CONTROLLER_BUTTON_BACK, 28, 0},
        {SDL_CONTROLLER_BUTTON_GUIDE, 29, 0},
    };
    // Example: 20000 is not down, while 20001 or -20001 is. Left X positive sets key 4 and
    // negative sets key 3; left Y positive sets key 2 and negative sets key 1.
    const int threshold = 20000; // strict: 20000 itself does not count
    for (int p = 0; p < CONTROLLER_PLAYERS; p++) {
        uint8_t down[CONTROLLER_KEYS] = {0};
        SDL_GameController *c = g_ctl.slots[p];
        int16_t *analog = g_ctl.analog[p];
        // An empty slot feeds an all-up sample, so the keys of an unplugged pad that were HELD
        // turn RELEASED.
        if (!c) {
            analog[0] = analog[1] = analog[2] = analog[3] = 0;
        } else {
            analog[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
            analog[1] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
            analog[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
            analog[3] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
            if (analog[0] > threshold) {
                down[4] = 1;
            } else if (analog[0] < -threshold) {
                down[3] = 1;
            }
            if (analog[1] > threshold) {
                down[2] = 1;
            } else if (analog[1] < -threshold) {
                down[1] = 1;
            }
            for (const auto &b : buttons) {
                if (SDL_GameControllerGetButton(c, b.button)) {
                    down[b.key] = 1;
                    if (b.own_key) {
                        down[b.own_key] = 1;
                    }
                }
            }
            if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > threshold) {
                down[22] = 1;
            }
            if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > threshold) {
                down[23] = 1;
            }
        }
        controllers_apply_sample(g_ctl.buttons[p], down);
    }
}

// Call this after controllers_sample. It moves PRESSED to HELD and RELEASED to IDLE as it reports
// them, so each press and release is reported once; HELD is reported on every call. Players are
// 1-based.
void controllers_report_keys(void (*report)(void *ud, int player, int key, int kind), void *ud)
{
    for (int p = 0; p < CONTROLLER_PLAYERS; p++) {
        int32_t *table = g_ctl.buttons[p];
        for (int k = 0; k < CONTROLLER_KEYS; k++) {
            switch (table[k]) {
            case CONTROLLER_KEY_RELEASED:
                table[k] = CONTROLLER_KEY_IDLE;
                report(ud, p + 1, k, CONTROLLER_KEY_RELEASED);
                break;
            case CONTROLLER_KEY_PRESSED:
                table[k] = CONTROLLER_KEY_HELD;
                report(ud, p + 1, k, CONTROLLER_KEY_PRESSED);
                break;
            case CONTROLLER_KEY_HELD:
                report(ud, p + 1, k, CONTROLLER_KEY_HELD);
                break;
            default:
                break;
            }
        }
    }
}

// Gives the values from the last controllers_sample, or zeros for a player outside
// 1..CONTROLLER_PLAYERS.
void controllers_analog(int player, int16_t out[4])
{
    if (player < 1 || player > CONTROLLER_PLAYERS) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    memcpy(out, g_ctl.analog[player - 1], sizeof(g_ctl.analog[0]));
}

// Replays the connected callback for each filled slot and raw_connected for each raw joystick. It
// fires no disconnect callbacks and changes no state.
void controllers_announce(const struct controller_calls *calls)
{
    if (!calls) {
        return;
    }
    for (int p = 0; p < CONTROLLER_PLAYERS; p++) {
        if (g_ctl.slots[p] && calls->connected) {
            const char *name = SDL_GameControllerName(g_ctl.slots[p]);
            calls->connected(calls->ud, p + 1, name ? name : "");
        }
    }
    for (int i = 0; i < g_ctl.raw_count && calls->raw_connected; i++) {
        char guid[33];
        guid_text(SDL_JoystickGetGUID(g_ctl.raw[i].handle), guid);
        const char *name = SDL_JoystickName(g_ctl.raw[i].handle);
        calls->raw_connected(calls->ud, g_ctl.raw[i].jid, name ? name : "", guid);
    }
}

// Returns 0 for any id the engine did not open raw, so a handle held elsewhere is never closed
// here.
int controllers_close_raw(int32_t jid)
{
    const int i = raw_index(jid);
    if (i < 0) {
        return 0;
    }
    raw_close_at(i);
    return 1;
}

// After closing the raw handle, finds the device by its instance id and opens it as a controller
// if SDL has a mapping for it. It returns 1 even when the device is gone or has no mapping; the
// joystick is then only closed.
int controllers_convert_raw(int32_t jid, const struct controller_calls *calls)
{
    if (!controllers_close_raw(jid)) {
        return 0;
    }
    const int count = SDL_NumJoysticks();
    for (int d = 0; d < count; d++) {
        if ((int32_t)SDL_JoystickGetDeviceInstanceID(d) == jid) {
            if (SDL_IsGameController(d)) {
                open_and_assign(d, calls);
            }
            break;
        }
    }
    return 1;
}

// Returns 1 only when SDL accepted the line and the file was written. If saving fails, SDL still
// holds the mapping, but the user file is not updated.
int controllers_add_mapping(const char *line, size_t length, const char *base_dir)
{
    if (!line) {
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        if (line[i] == '\r' || line[i] == '\n' || line[i] == '\0') {
            log_error("Engine", "Can't add controller mapping: it must be one line without "
                                "line breaks or NUL bytes.");
            return 0;
        }
    }
    if (SDL_GameControllerAddMapping(line) < 0) {
        log_error("Engine", "Can't add controller mapping '%s': %s", line, SDL_GetError());
        return 0;
    }
    if (!base_dir) {
        log_error("Engine", "Can't save controller mapping: no base directory.");
        return 0;
    }
    const char *comma = SDL_strchr(line, ',');
    // The GUID is the text before the first comma; without a comma the whole line counts as the
    // GUID.
    const size_t guid_length = comma ? (size_t)(comma - line) : length;

    // The file's other lines, without an earlier mapping of the same GUID.
    char *path = sprintf_alloc("%s/%s", base_dir, k_user_mappings);
    size_t old_length = 0;
    char *old = path ? (char *)SDL_LoadFile(path, &old_length) : nullptr;
    SDL_free(path);
    // Bound: the kept old lines with their LFs take at most old_length + 1 bytes (one LF is added
    // after an unterminated last line), and the new line with its LF takes length + 1.
    char *text = (char *)SDL_malloc(old_length + length + 2);
    if (!text) {
        SDL_free(old);
        log_error("Engine", "Can't save controller mapping: Out of memory");
        return 0;
    }
    size_t n = 0;
    const char *end = old ? old + old_length : nullptr;
    for (const char *p = old; p && p < end;) {
        const char *e = line_end(p, end);
        const size_t len = (size_t)(e - p);
        // An old line is dropped when its first guid_length bytes match the new GUID
        // case-insensitively and a comma follows them. Empty lines are dropped as well; a CR at a
        // line's end is kept.
        const int same = len > guid_length && p[guid_length] == ',' &&
                         SDL_strncasecmp(p, line, guid_length) == 0;
        if (!same && len > 0) {
            memcpy(text + n, p, len);
            n += len;
            text[n++] = '\n';
        }
        // Steps past the LF; at the end p stays at end, which ends the loop.
        p = e < end ? e + 1 : e;
    }
    SDL_free(old);
    memcpy(text + n, line, length);
    n += length;
    text[n++] = '\n';
    const int written = storefile_write_override(base_dir, k_user_mappings, text, n);
    SDL_free(text);
    if (!written) {
        log_error("Engine", "Can't save controller mapping to %s/%s: %s", base_dir, k_user_mappings,
                  SDL_GetError());
        return 0;
    }
    log_info("Engine", "Saved controller mapping: %s", line);
    return 1;
}

// Files are loaded in order, and a later mapping for the same GUID replaces an earlier one, so
// game mappings override engine ones and user mappings override both. A file that cannot be opened
// is skipped; passing 1 makes SDL close rw.
void controllers_load_mapping_files(void)
{
    static const char *const files[] = {
        "metadata/engine_controller_mappings.txt",
        "metadata/game_controller_mappings.txt",
        k_user_mappings,
    };
    for (const char *file : files) {
        SDL_RWops *rw = PHYSFSRWOPS_openRead(file);
        if (rw) {
            const int added = SDL_GameControllerAddMappingsFromRW(rw, 1);
            log_info("Engine", "Loaded %d controller mappings from %s", added < 0 ? 0 : added,
                     file);
        }
    }
}

// Zeroes every key state but leaves slots, raw joysticks and analog values untouched.
void controllers_reset_tables(void)
{
    memset(g_ctl.buttons, 0, sizeof(g_ctl.buttons));
}

// Closes every slot and raw handle, frees the raw array and zeroes the key and analog tables,
// leaving the record as it was before any device was opened.
void controllers_quit(void)
{
    for (SDL_GameController *&c : g_ctl.slots) {
        if (c) {
            SDL_GameControllerClose(c);
            c = nullptr;
        }
    }
    while (g_ctl.raw_count > 0) {
        raw_close_at(g_ctl.raw_count - 1);
    }
    SDL_free(g_ctl.raw);
    g_ctl.raw = nullptr;
    g_ctl.raw_capacity = 0;
    memset(g_ctl.buttons, 0, sizeof(g_ctl.buttons));
    memset(g_ctl.analog, 0, sizeof(g_ctl.analog));
}
