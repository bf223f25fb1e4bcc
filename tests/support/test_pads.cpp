// A test device preloaded into the real engine (LD_PRELOAD): it attaches SDL
// virtual joysticks to the engine's own libSDL2 and drives their buttons,
// axes and hats, and the keyboard, from a script, waiting for each change's SDL
// event before the next, so that no change is lost between two event pumps.
//
// ORV_TEST_PADS names the script; ORV_TEST_PADS_LOG the engine's log file (for
// wait_log); ORV_TEST_PADS_DONE a file written when the script has ended.
// Script lines (blank lines and # comments are skipped):
//   attach ID gamepad|joystick VENDOR PRODUCT NAME...   a device, named ID here
//   detach ID
//   button ID INDEX 0|1        axis ID INDEX VALUE        hat ID INDEX VALUE
//   key NAME down|up           (an SDL key name: Space, Escape, Backspace, A)
//   wait_ms MS                 wait_log TEXT...  (until the log holds TEXT)
// A gamepad has 6 axes and 15 buttons and gets SDL's automatic mapping; a
// joystick has 4 axes, 16 buttons and 1 hat and no mapping. Every problem is
// printed to standard error with "test-pads:" and ends the script.
#include <SDL.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fstream>
#include <chrono>

namespace
{

struct device {
    int device_index = -1;
    SDL_JoystickID jid = -1;
    SDL_Joystick *handle = nullptr;
};

// What the event watch is waiting for.
struct expectation {
    Uint32 type = 0;
    SDL_JoystickID jid = -1;
    int index = -1;
    int value = 0;
    bool seen = false;
};

SDL_mutex *g_lock = nullptr;
SDL_cond *g_seen = nullptr;
expectation g_want;

bool matches(const SDL_Event *ev)
{
    if (ev->type != g_want.type) {
        return false;
    }
    switch (ev->type) {
    case SDL_JOYDEVICEADDED:
        // Posted while the device is attached, before its id is known: any.
        return true;
    case SDL_JOYDEVICEREMOVED:
        return ev->jdevice.which == g_want.jid;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        return ev->jbutton.which == g_want.jid && ev->jbutton.button == g_want.index;
    case SDL_JOYAXISMOTION:
        return ev->jaxis.which == g_want.jid && ev->jaxis.axis == g_want.index &&
               ev->jaxis.value == g_want.value;
    case SDL_JOYHATMOTION:
        return ev->jhat.which == g_want.jid && ev->jhat.hat == g_want.index &&
               ev->jhat.value == g_want.value;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return ev->key.keysym.sym == g_want.value;
    default:
        return false;
    }
}

int SDLCALL watch(void *, SDL_Event *ev)
{
    SDL_LockMutex(g_lock);
    if (g_want.type && !g_want.seen && matches(ev)) {
        g_want.seen = true;
        SDL_CondBroadcast(g_seen);
    }
    SDL_UnlockMutex(g_lock);
    return 1;
}

void expect(Uint32 type, SDL_JoystickID jid, int index, int value)
{
    SDL_LockMutex(g_lock);
    g_want = expectation{type, jid, index, value, false};
    SDL_UnlockMutex(g_lock);
}

// Waits for the expected event; false after 10 s.
bool await_event(const std::string &what)
{
    SDL_LockMutex(g_lock);
    const Uint64 deadline = SDL_GetTicks64() + 10000;
    while (!g_want.seen && SDL_GetTicks64() < deadline) {
        SDL_CondWaitTimeout(g_seen, g_lock, 50);
    }
    const bool seen = g_want.seen;
    g_want = expectation{};
    SDL_UnlockMutex(g_lock);
    if (!seen) {
        fprintf(stderr, "test-pads: no SDL event for '%s'\n", what.c_str());
    }
    return seen;
}

bool attach(device &d, const std::string &kind, int vendor, int product, const std::string &name)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.vendor_id = (Uint16)vendor;
    desc.product_id = (Uint16)product;
    desc.name = name.c_str();
    if (kind == "gamepad") {
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    } else {
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 4;
        desc.nbuttons = 16;
        desc.nhats = 1;
    }
    expect(SDL_JOYDEVICEADDED, -1, -1, 0);
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        fprintf(stderr, "test-pads: attach failed: %s\n", SDL_GetError());
        return false;
    }
    d.device_index = index;
    d.jid = SDL_JoystickGetDeviceInstanceID(index);
    d.handle = SDL_JoystickOpen(index);
    if (!d.handle) {
        fprintf(stderr, "test-pads: open failed: %s\n", SDL_GetError());
        return false;
    }
    return await_event("attach " + name);
}

bool wait_log(const std::string &text)
{
    const char *path = getenv("ORV_TEST_PADS_LOG");
    if (!path) {
        fprintf(stderr, "test-pads: wait_log without ORV_TEST_PADS_LOG\n");
        return false;
    }
    const Uint64 deadline = SDL_GetTicks64() + 30000;
    while (SDL_GetTicks64() < deadline) {
        std::ifstream f(path);
        std::stringstream all;
        all << f.rdbuf();
        if (all.str().find(text) != std::string::npos) {
            return true;
        }
        SDL_Delay(20);
    }
    fprintf(stderr, "test-pads: the log never showed '%s'\n", text.c_str());
    return false;
}

bool run_line(std::map<std::string, device> &devices, const std::string &line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty() || verb[0] == '#') {
        return true;
    }
    auto rest = [&in]() {
        std::string r;
        std::getline(in, r);
        const size_t first = r.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : r.substr(first);
    };
    if (verb == "wait_ms") {
        int ms = 0;
        in >> ms;
        SDL_Delay((Uint32)ms);
        return true;
    }
    if (verb == "wait_log") {
        return wait_log(rest());
    }
    if (verb == "key") {
        std::string name, state;
        in >> name >> state;
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) {
            fprintf(stderr, "test-pads: unknown key '%s'\n", name.c_str());
            return false;
        }
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = state == "down" ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.state = state == "down" ? SDL_PRESSED : SDL_RELEASED;
        ev.key.keysym.sym = key;
        ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        ev.key.timestamp = SDL_GetTicks();
        expect(ev.type, -1, -1, key);
        SDL_PushEvent(&ev);
        return await_event(line);
    }
    std::string id;
    in >> id;
    if (verb == "attach") {
        std::string kind;
        int vendor = 0, product = 0;
        in >> kind >> std::hex >> vendor >> product >> std::dec;
        return attach(devices[id], kind, vendor, product, rest());
    }
    auto found = devices.find(id);
    if (found == devices.end() || !found->second.handle) {
        fprintf(stderr, "test-pads: no device '%s'\n", id.c_str());
        return false;
    }
    device &d = found->second;
    if (verb == "detach") {
        expect(SDL_JOYDEVICEREMOVED, d.jid, -1, 0);
        // The device index may have moved since attach: find it by id.
        int index = -1;
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == d.jid) {
                index = i;
            }
        }
        if (index < 0 || SDL_JoystickDetachVirtual(index) != 0) {
            fprintf(stderr, "test-pads: detach failed: %s\n", SDL_GetError());
            return false;
        }
        const bool seen = await_event(line);
        SDL_JoystickClose(d.handle);
        d.handle = nullptr;
        return seen;
    }
    int index = 0, value = 0;
    in >> index >> value;
    int set = 0;
    if (verb == "button") {
        expect(value ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP, d.jid, index, value);
        set = SDL_JoystickSetVirtualButton(d.handle, index, (Uint8)(value ? 1 : 0));
    } else if (verb == "axis") {
        expect(SDL_JOYAXISMOTION, d.jid, index, value);
        set = SDL_JoystickSetVirtualAxis(d.handle, index, (Sint16)value);
    } else if (verb == "hat") {
        expect(SDL_JOYHATMOTION, d.jid, index, value);
        set = SDL_JoystickSetVirtualHat(d.handle, index, (Uint8)value);
    } else {
        fprintf(stderr, "test-pads: unknown line '%s'\n", line.c_str());
        return false;
    }
    if (set != 0) {
        fprintf(stderr, "test-pads: '%s' failed: %s\n", line.c_str(), SDL_GetError());
        return false;
    }
    return await_event(line);
}

void run_script(std::string path)
{
    // The engine initialises its game-controller subsystem during start-up.
    while (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_lock = SDL_CreateMutex();
    g_seen = SDL_CreateCond();
    SDL_AddEventWatch(watch, nullptr);
    std::map<std::string, device> devices;
    std::ifstream script(path);
    if (!script) {
        fprintf(stderr, "test-pads: cannot read %s\n", path.c_str());
    }
    std::string line;
    while (std::getline(script, line)) {
        if (!run_line(devices, line)) {
            break;
        }
    }
    SDL_DelEventWatch(watch, nullptr);
    if (const char *done = getenv("ORV_TEST_PADS_DONE")) {
        std::ofstream(done) << "done\n";
    }
}

struct starter {
    starter()
    {
        const char *script = getenv("ORV_TEST_PADS");
        if (script && *script) {
            std::thread(run_script, std::string(script)).detach();
        }
    }
};

starter g_starter;

} // namespace
