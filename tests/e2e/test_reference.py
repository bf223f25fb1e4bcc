"""docs/reference.md against the engine: a game walks the public members of
args, its outputs and inputs, the keyboard, mouse and controllers with their
key sets, state, grid, audio, layout, geometry, easing and $zel inside the
real interpreter, and every member must have an entry (a row of its section,
or the subject page the section names) or be listed here as internal, with
the reason. An entry for a member that does not exist fails too."""
import os
import re

from orvtest import EngineTest

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")

WALK = r"""
OBJECTS = [
  ["args", Zel::Args], ["args.outputs", Zel::TopLevelOutputs], ["args.inputs", Zel::Inputs],
  ["args.inputs.keyboard", Zel::Keyboard], ["args.inputs.keyboard.key_down", Zel::KeyboardKeys],
  ["args.inputs.mouse", Zel::Mouse], ["args.inputs.controller_one", Zel::Controller],
  ["args.inputs.controller_one.key_down", Zel::Controller::Keys], ["args.state", Zel::OpenEntity],
  ["args.grid", Zel::Grid], ["args.audio", AudioHash], ["args.layout", Zel::Layout],
  ["args.geometry", Zel::Geometry.singleton_class], ["args.easing", Zel::Easing.singleton_class],
  ["$zel", Zel::Runtime],
]
# What every object answers (Ruby's own, and the helpers on every object),
# and what Hashes and shapes answer everywhere, have pages of their own.
COMMON = [Object, Kernel, BasicObject, Hash, Enumerable, Comparable, Module, Class, Zel::Geometry]
COMMON_NAMES = Object.instance_methods + [:initialize, :method_missing, :respond_to_missing?,
                                          :public_send]
KEYS = Zel::KeyboardKeys::KNOWN.keys + Zel::Controller::KNOWN.keys

def tick args
  OBJECTS.each do |path, klass|
    klass.instance_methods.sort.each do |name|
      puts "HAS #{path} #{name}"
      next if name.to_s.start_with?("__") || COMMON_NAMES.include?(name)
      next if KEYS.include?(name) || KEYS.include?(name.to_s.chomp("=").to_sym)
      next if COMMON.include?(klass.instance_method(name).owner)

      puts "MEMBER #{path} #{name}"
    end
  end
  Zel::KeyboardKeys::KNOWN.each_key { |k| puts "KEY keyboard #{k}" }
  Zel::Controller::KNOWN.each_key { |k| puts "KEY controller #{k}" }
  puts "WALKED"
  $zel.request_quit
end
"""

# Members a game is not meant to call, by object and reason.
ENGINE_INPUT = "the engine's input events call it between ticks"
ENGINE_TICK = "a step of the engine's own tick cycle"
SAVE = "used by saves and the console's printing"
OVERLAY = "the engine's own overlays (console, accessibility emulation) draw there"
QUEUE = "the accessibility emulation's notification queue"
SET_BY_ENGINE = "set by the engine from the window, the platform or the game's settings"
BUILT_IN = "the engine's own wiring between the runtime and its parts"
DEV_TOOLS = "used by the console, the hot-loader or the web API, not by games"
INTERNAL = {
    "args": {
        ENGINE_TICK: "tick_before tick_after clear_draw_passes",
        SAVE: "serialize",
        BUILT_IN: "passes render_targets render_target_sizes pixel_arrays wizards",
    },
    "args.outputs": {
        ENGINE_TICK: "tick clear_draw_pass reset",
        SAVE: "serialize",
        OVERLAY: "reserved static_reserved",
        QUEUE: "a11y_clear_pending_notifications! a11y_dequeue_notification_global_at "
               "a11y_notification_queue a11y_pending_notifications?",
        BUILT_IN: "args target transient transient! clear_before_render",
    },
    "args.inputs": {
        ENGINE_INPUT: "finger_down finger_move finger_up active!",
        ENGINE_TICK: "tick_before tick_after clear park_mouse!",
        SAVE: "serialize",
    },
    "args.inputs.keyboard": {
        ENGINE_INPUT: "key_down_raw key_up_raw scancode_down_raw scancode_up_raw",
        ENGINE_TICK: "tick_before tick_after",
        SAVE: "serialize",
    },
    "args.inputs.keyboard.key_down": {
        ENGINE_INPUT: "set raw_key keycodes",
        SAVE: "serialize",
    },
    "args.inputs.mouse": {
        ENGINE_INPUT: "move button_pressed button_up add_wheel",
        ENGINE_TICK: "tick_after",
        SAVE: "serialize",
    },
    "args.inputs.controller_one": {
        ENGINE_INPUT: "connect disconnect key_event analog",
        ENGINE_TICK: "tick_after",
        SAVE: "serialize",
    },
    "args.inputs.controller_one.key_down": {
        ENGINE_INPUT: "set",
        SAVE: "serialize",
    },
    "args.state": {
        SAVE: "serialize",
    },
    "args.grid": {
        ENGINE_INPUT: "windowevent_size_changed",
        SAVE: "serialize",
        BUILT_IN: "runtime",
    },
    "args.layout": {
        ENGINE_TICK: "tick_after reset reinitialize orientation_changed!",
        BUILT_IN: "grid_origin_name",
        SAVE: "serialize",
    },
    "$zel": {
        ENGINE_INPUT: (
            "key_down_raw key_up_raw scancode_down_raw scancode_up_raw textinput mouse_move "
            "mouse_move_relative mouse_button_pressed mouse_button_up mouse_pressed mouse_up "
            "mouse_wheel finger_down finger_move finger_up raw_event windowevent_size_changed "
            "window_keyboard_focus_changed window_mouse_focus_changed controller_key_down "
            "controller_key_held controller_key_up controller_one_connected "
            "controller_one_disconnected controller_two_connected controller_two_disconnected "
            "controller_three_connected controller_three_disconnected controller_four_connected "
            "controller_four_disconnected key_down_player_one key_down_player_two "
            "key_down_player_three key_down_player_four key_held_player_one key_held_player_two "
            "key_held_player_three key_held_player_four key_up_player_one key_up_player_two "
            "key_up_player_three key_up_player_four left_analog_x_player_1 left_analog_x_player_2 "
            "left_analog_x_player_3 left_analog_x_player_4 left_analog_y_player_1 "
            "left_analog_y_player_2 left_analog_y_player_3 left_analog_y_player_4 "
            "right_analog_x_player_1 right_analog_x_player_2 right_analog_x_player_3 "
            "right_analog_x_player_4 right_analog_y_player_1 right_analog_y_player_2 "
            "right_analog_y_player_3 right_analog_y_player_4 rawjoystick_axis rawjoystick_button "
            "rawjoystick_connected rawjoystick_disconnected rawjoystick_hat record_input_history "
            "record_input_history_3_params"),
        ENGINE_TICK: (
            "sdl_tick tick_core tick_api tick_argv tick_a11y tick_a11y_before tick_auto_test "
            "tick_capture_timings_after tick_capture_timings_before tick_controller_config "
            "tick_download_stb_rb tick_hotload tick_notification tick_remote_hotload_client "
            "tick_usr_engine tick_zel_engine_after tick_zel_engine_before inputs_tick_before "
            "skip_tick_usr_engine? controller_config_wants_tick? unpause_if_needed "
            "update_simulation_audio_state dequeue_sounds draw_screenshots check_framerate "
            "framerate_init reset_framerate_calculation current_framerate_calc calc_wrapper "
            "render_replay_mouse render_transient y_offset process_argsv no_tick_run? "
            "reboot_requested"),
        BUILT_IN: (
            "ffi_mrb draw_border draw_label draw_line draw_primitive draw_solid draw_sprite "
            "raise_conversion_for_rendering_failed new_log_entry new_http_request "
            "async_require_init hotload_init load_main_rb add_to_require_queue require_stack "
            "reload_complete reload_requested_ruby_files_synchronously reload_ruby_file "
            "get_ruby_reload_list hotload_files file_mtimes reseed_file_mtimes "
            "purge_user_global_variables purge_user_modules pretty_print_exception_and_export! "
            "request_quit_fatal capture_output_lengths capture_timings get_framerate_diagnostics "
            "notification_message rcb_release_mode reset_via_ctrl_r current_fps take_screenshot "
            "target render_width render_height passes pixel_arrays quit quit! unhandled_exception"),
        DEV_TOOLS: ("auto_test_run reload_if_needed reload_list reload_list_history reloaded_files "
                    "files_reloaded is_reloading exception_occurred"),
        "does nothing on this platform (phones report their temperature)": "check_thermal_state",
    },
}


def section_names(text):
    """{object: set of names} from the "## `object`" sections' table rows,
    plus the key-name sections' spans."""
    out = {}
    for block in re.split(r"^## ", text, flags=re.M)[1:]:
        heading, _, body = block.partition("\n")
        m = re.match(r"`([^`]+)`", heading)
        name = m.group(1) if m else heading.strip()
        names = set()
        for line in body.splitlines():
            if name in ("Key names", "Controller buttons"):
                names |= set(re.findall(r"`([a-z0-9_]+)`", line))
            elif line.startswith("| `"):
                first = line[2:].split(" | ")[0]
                names |= set(re.findall(r"`([\[\]<]+|[A-Za-z_]\w*[?!=]?)", first))
        out[name] = names
    return out


def page_names(page):
    with open(os.path.join(DOCS, page)) as f:
        return set(re.findall(r"`(?:[\w$]+\.)*([A-Za-z_]\w*[?!=]?)", f.read()))


# Sections whose subject page also holds entries.
PAGES = {"args.geometry": "geometry.md", "args.easing": "easing.md", "args.layout": "layout.md"}


class ReferenceTest(EngineTest):
    maxDiff = None

    def test_every_public_member_has_an_entry(self):
        game = self.game({"app/main.rb": WALK})
        r = self.run_engine([game], timeout=120)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("WALKED", r.log())
        members, keys, has = {}, {}, {}
        for line in r.log_lines():
            m = re.search(r"\[Game\] (MEMBER|KEY|HAS) (\S+) (\S+)$", line)
            if m:
                kind = {"MEMBER": members, "KEY": keys, "HAS": has}[m.group(1)]
                kind.setdefault(m.group(2), set()).add(m.group(3))
        self.assertGreater(len(members.get("$zel", ())), 100, "the walk found no members")

        with open(os.path.join(DOCS, "reference.md")) as f:
            sections = section_names(f.read())
        missing, stale = [], []
        for obj, names in sorted(members.items()):
            documented = set(sections.get(obj, set()))
            if obj in PAGES:
                documented |= page_names(PAGES[obj])
            internal = set(" ".join(INTERNAL.get(obj, {}).values()).split())
            for name in sorted(names):
                if name in documented or name in internal:
                    continue
                if name.endswith("=") and name[:-1] in documented | internal:
                    continue
                missing.append("%s.%s" % (obj, name))
            known = has[obj] | {n.rstrip("=") for n in has[obj]}
            stale += ["%s.%s" % (obj, n) for n in sorted(sections.get(obj, set()) - known)]
            stale += ["%s.%s (internal)" % (obj, n) for n in sorted(internal - known)]
        for kind, section in (("keyboard", "Key names"), ("controller", "Controller buttons")):
            missing += ["%s key %s" % (kind, k) for k in sorted(keys.get(kind, set()) - sections[section])]
        self.assertEqual(missing, [], "docs/reference.md has no entry for these members: add a "
                         "row to the object's section, or list them in INTERNAL with the reason")
        self.assertEqual(stale, [], "docs/reference.md or INTERNAL names members the engine "
                         "does not have")
