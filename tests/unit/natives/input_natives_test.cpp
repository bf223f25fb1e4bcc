// Event translation: the raw records handed to raw_event and the typed calls,
// checked in a real interpreter. The runtime object is replaced by a recorder
// of the calls the translation makes.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string>
#include <vector>

#include "natives/input_natives.h"
#include "render/render.h"

namespace
{

// The interpreter and the call list are globals because record_call is a plain function with no
// context argument. SetUp resets both for each test.
mrb_state *g_mrb;
std::vector<std::string> g_calls;

// Records "name(arg, arg, ...)" with each argument's inspect text.
mrb_value record_call(mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    // The entry starts with the method name the translation asked for. The loop then appends each
    // argument's inspect text, separated by ", ".
    std::string text = mrb_sym_name(g_mrb, name);
    text += "(";
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value s = mrb_inspect(g_mrb, argv[i]);
        text += (i ? ", " : "") + std::string(RSTRING_PTR(s), RSTRING_LEN(s));
    }
    g_calls.push_back(text + ")");
    // Every recorded call returns nil to the translation.
    return mrb_nil_value();
}

class EventsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each test gets a fresh interpreter, and events_init runs on it before any event is
        // delivered.
        g_mrb = mrb_open();
        ASSERT_NE(g_mrb, nullptr);
        events_init(g_mrb);
        g_calls.clear();
        SDL_zero(ctx);
        // Window 7 stands as the engine's window, and the focus test sends a window id of 8 to
        // show that other windows are ignored. event_types[0] is the type the accessibility test
        // sends.
        ctx.window_id = 7;
        ctx.event_types[0] = SDL_USEREVENT + 1;
        ctx.sizes.render_scale = 1.0f;
        // With scale 1, a finger at 0.5 by 0.25 lands at 0.5 * 1280 = 640 and 0.25 * 720 = 180.
        ctx.sizes.output_w = 1280;
        ctx.sizes.output_h = 720;
        SDL_zero(input);
        // The input state reads activation time through this pointer, so a test can set it with
        // SDL_AtomicSet.
        input.a11y_activation_at = &activation_at;
        SDL_AtomicSet(&activation_at, 0);
    }
    void TearDown() override
    {
        // The input state is reset before the interpreter closes. This also clears the touch list
        // the finger test leaves.
        input_state_reset(&input);
        mrb_close(g_mrb);
    }
    void deliver(const SDL_Event &ev)
    {
        // The raw record is made first and the typed calls second, which is the order the expected
        // lists follow.
        events_process_raw(g_mrb, &ctx, &input, &ev, record_call);
        events_dispatch(g_mrb, &ctx, &input, &ev, record_call);
    }
    std::vector<std::string> typed_calls() const
    {
        // Only entries that do not begin with "raw_event(" are kept.
        std::vector<std::string> out;
        for (const auto &c : g_calls) {
            if (c.rfind("raw_event(", 0) != 0) {
                out.push_back(c);
            }
        }
        return out;
    }

    struct render_shared ctx;
    struct input_state input;
    SDL_atomic_t activation_at;
};

SDL_Event key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod, Uint8 repeat)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = type;
    // state follows the type: pressed for a key-down event, released for anything else.
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.repeat = repeat;
    ev.key.keysym.sym = sym;
    ev.key.keysym.scancode = code;
    ev.key.keysym.mod = mod;
    return ev;
}

TEST_F(EventsTest, KeysGiveARecordAndKeyThenScancodeCalls)
{
    deliver(key_event(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, 1));
    deliver(key_event(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A, 0, 0));
    // type_enum holds SDL's own event number, 768 for key-down and 769 for key-up. The key call
    // comes before the scancode call.
    const std::vector<std::string> expected = {
        "raw_event({:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>1, "
        ":keysym=>{:scancode=>4, :sym=>97, :mod=>1}})",
        "key_down_raw(97, 1)",
        "scancode_down_raw(4, 1)",
        "raw_event({:type_enum=>769, :type=>:key_up, :state=>0, :repeat=>0, "
        ":keysym=>{:scancode=>4, :sym=>97, :mod=>0}})",
        "key_up_raw(97, 0)",
        "scancode_up_raw(4, 0)",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(EventsTest, MouseIsConvertedAndTouchSynthesisedMouseGetsNoTypedCall)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_MOUSEMOTION;
    ev.motion.x = 0;
    ev.motion.y = 0;
    ev.motion.xrel = 3;
    ev.motion.yrel = -2;
    deliver(ev);
    // At scale 1 with no offset, x = 0 stays 0 and y = 0 comes out as 1. The relative movement 3,
    // -2 passes through unchanged.
    EXPECT_EQ(typed_calls(), std::vector<std::string>{"mouse_move_relative(0, 1, 3, -2)"});

    // HD: scale 1.5 and a canvas 40 pixels in from the left.
    ctx.sizes.render_scale = 1.5f;
    ctx.sizes.offset_x = 40;
    ev.motion.x = 340;
    ev.motion.y = 150;
    g_calls.clear();
    deliver(ev);
    // x is converted as (340 - 40) / 1.5 = 200. y = 150 comes out as 101.
    EXPECT_EQ(typed_calls(), std::vector<std::string>{"mouse_move_relative(200, 101, 3, -2)"});
    EXPECT_EQ(input.mouse_x, 200);
    // The stored relative_y keeps the raw -2, unscaled, while mouse_x holds the converted 200.
    EXPECT_EQ(input.relative_y, -2);

    g_calls.clear();
    SDL_zero(ev);
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.which = SDL_TOUCH_MOUSEID;
    ev.button.button = 1;
    deliver(ev);
    // A button press from SDL's touch mouse id produces the raw record and nothing else, so
    // exactly one call is made.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].rfind("raw_event({:type_enum=>1025, :type=>:mouse_button", 0), 0u)
        << g_calls[0];
}

TEST_F(EventsTest, WheelRecordHasIntegerPreciseValues)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_MOUSEWHEEL;
    ev.wheel.y = -1;
    deliver(ev);
    // The integer wheel value -1 also fills precise_y, as the Float -1.0.
    const std::vector<std::string> expected = {
        "raw_event({:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>0, :y=>-1, "
        ":direction=>0, :precise_x=>0.0, :precise_y=>-1.0})",
        "mouse_wheel(0, -1, false)",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(EventsTest, FingersGetEngineIdsAndUnknownFingersCallNothing)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.tfinger.touchId = 5;
    ev.tfinger.x = 0.5f;
    ev.tfinger.y = 0.25f;
    for (SDL_FingerID finger : {11, 12}) {
        ev.type = SDL_FINGERDOWN;
        ev.tfinger.fingerId = finger;
        deliver(ev);
    }
    ev.type = SDL_FINGERUP;
    ev.tfinger.fingerId = 11;
    deliver(ev);
    ev.tfinger.fingerId = 99; // never seen going down
    deliver(ev);
    ev.type = SDL_FINGERDOWN;
    ev.tfinger.touchId = SDL_MOUSE_TOUCHID; // synthesised from the mouse
    deliver(ev);
    // Fingers get engine ids 1 and 2 in the order they go down, not SDL's ids 11 and 12. Finger 99
    // and the finger made from the mouse produce no typed calls.
    const std::vector<std::string> expected = {
        "finger_down(1, 640, 180)",
        "finger_down(2, 640, 180)",
        "finger_up(1)",
    };
    EXPECT_EQ(typed_calls(), expected);
    ASSERT_NE(input.touches, nullptr);
    // After finger 11 lifts, the touch list holds one entry, id 2.
    EXPECT_EQ(input.touches->id, 2);
    EXPECT_EQ(input.touches->next, nullptr);
}

TEST_F(EventsTest, OnlyTheEngineWindowChangesFocus)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ev.window.windowID = 8;
    input.keyboard_focus = 1;
    deliver(ev);
    EXPECT_TRUE(typed_calls().empty());
    // A focus change for window 8 leaves both the calls and keyboard_focus untouched.
    EXPECT_EQ(input.keyboard_focus, 1);
    ev.window.windowID = 7;
    deliver(ev);
    EXPECT_EQ(typed_calls(), std::vector<std::string>{"window_keyboard_focus_changed(false)"});
    EXPECT_EQ(input.keyboard_focus, 0);
}

TEST_F(EventsTest, RecordsOfEventsWithoutTypedCalls)
{
    struct row {
        SDL_Event ev;
        const char *record;
    };
    SDL_Event drop;
    SDL_zero(drop);
    drop.type = SDL_DROPFILE;
    SDL_Event text;
    SDL_zero(text);
    text.type = SDL_TEXTEDITING;
    SDL_strlcpy(text.edit.text, "ab", sizeof(text.edit.text));
    text.edit.start = 1;
    text.edit.length = 2;
    SDL_Event reset;
    SDL_zero(reset);
    reset.type = SDL_RENDER_TARGETS_RESET;
    SDL_Event user;
    SDL_zero(user);
    user.type = SDL_USEREVENT;
    // Each of these events yields only its raw record. A drop with no file gives an empty string.
    // A plain SDL_USEREVENT is not the registered type, so it reads :unknown.
    const row rows[] = {
        {drop, "raw_event({:type_enum=>4096, :type=>:drop_file, :file=>\"\"})"},
        {text, "raw_event({:type_enum=>770, :type=>:text_editing, :text=>\"ab\", :start=>1, "
               ":length=>2})"},
        {reset, "raw_event({:type_enum=>8192, :type=>:render_targets_reset})"},
        {user, "raw_event({:type_enum=>32768, :type=>:unknown})"},
    };
    for (const row &r : rows) {
        g_calls.clear();
        deliver(r.ev);
        EXPECT_EQ(g_calls, std::vector<std::string>{r.record});
    }
}

TEST_F(EventsTest, AccessibilityActivationBecomesItsOwnRecordOnce)
{
    static char id[] = "button-1";
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_USEREVENT + 1;
    ev.user.code = (Sint32)ctx.event_types[0];
    ev.user.data1 = id;
    SDL_AtomicSet(&activation_at, 42);
    // The same event is delivered twice. Only the first delivery becomes an activation record with
    // its id and time 42. The second comes out as :unknown.
    deliver(ev);
    deliver(ev);
    const std::vector<std::string> expected = {
        "raw_event({:type_enum=>32769, :type=>:a11y_activation_event, "
        ":activated_id=>\"button-1\", :activated_global_at=>42})",
        "raw_event({:type_enum=>32769, :type=>:unknown})",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(EventsTest, QuitSetsTheFlagOnly)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_QUIT;
    deliver(ev);
    // Quit only raises the flag and makes no typed call. The raw record is not checked here.
    EXPECT_EQ(input.quit, 1);
    EXPECT_TRUE(typed_calls().empty());
}

} // namespace
