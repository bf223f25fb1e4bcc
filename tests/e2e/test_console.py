"""The developer console and tools in the real executable: real keys from
xdotool under Xvfb (software renderer), window captures with imagemagick's
import, the history file across a restart and a kill -9, the console opening
by itself on an exception, notifications on screen, backups of hot-loaded
files, the game's tests run by --test and by the auto-tester."""
import os
import re
import time

from orvtest import EngineTest, RenderedTest, read_png

GAME_COLOUR = (40, 90, 160)


def wait_for(log, text, seconds=10):
    """Shell that waits until the game's log holds text."""
    return ("for i in $(seq 1 %d); do grep -q '%s' %s 2>/dev/null && break; sleep 0.1; done\n"
            % (seconds * 10, text, log))


FOCUS = ("w=$(xdotool search --pid $ENGINE_PID | tail -n 1)\n"
         "xdotool windowfocus $w; sleep 0.3\n")


def typed(command):
    # Keys that act (Return, Up …) a tick apart: each tick acts on one.
    return "xdotool type '%s'; sleep 0.1; xdotool key Return; sleep 0.3\n" % command


PLAIN = """
def tick args
  args.outputs.background_color = [40, 90, 160]
  puts "READY" if args.tick_count == 5
  puts "GAME-KEY #{args.inputs.keyboard.key_down.truthy_keys.inspect}" unless args.inputs.keyboard.key_down.truthy_keys.empty?
  puts "GAME-TEXT #{args.inputs.text.inspect}" unless args.inputs.text.empty?
  puts "MARK #{$co_mark}" if $co_mark && !$co_marked
  $co_marked = true if $co_mark
end

def shutdown args
  $zel.ffi_file.write "console.txt", ($console.archived_log + $console.log).join("\\n")
end
"""


class ConsoleKeysTest(RenderedTest):
    def log(self):
        return os.path.join(self.install.dir, "logs", "e2egame.log")

    def test_typing_evaluating_and_toggling(self):
        game = self.game({"app/main.rb": PLAIN})
        shot = os.path.join(self.tmp, "console.png")
        script = (wait_for(self.log(), "READY") + FOCUS +
                  "xdotool key grave; sleep 1.3\n" +
                  typed("x = 5") + typed("x + 1") + typed("1 +") +
                  typed('raise "boom"') + typed('raise "boom"') + typed("orvane-publish") +
                  "xdotool type 'abc'; sleep 0.4\n"
                  "import -window $w PNG24:%s\n"
                  "xdotool key grave; sleep 0.6\n"
                  "xdotool key asciitilde; sleep 1.3\n"
                  "xdotool key Escape; sleep 0.2\n" % shot +
                  typed("quit"))
        r = self.run_rendered(game, script=script, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        console = r.file(os.path.join(game, "console.txt"), base="/") or ""
        for line in ["-> x = 5", "=> 6", "* EXCEPTION: syntax error", "* EXCEPTION: boom (2)",
                     "The orvane-publish\ncommand must be run from your terminal"]:
            self.assertIn(line, console)
        self.assertNotIn("GAME-KEY", r.log(), "keys reached the game while the console was open")
        self.assertNotIn("GAME-TEXT", r.log())
        img = read_png(shot)
        # The console over the top of the window, the game's colour below it,
        # and the typed text in the prompt line.
        self.assertLess(max(img.at(640, 620)[:3]), 20)
        self.assertEqual(img.at(640, 70)[:3], GAME_COLOUR)
        prompt = [img.at(x, y) for x in range(10, 80) for y in range(258, 286)]
        self.assertTrue(any(min(p[:3]) > 200 for p in prompt), "no typed text in the prompt")

    def test_history_survives_a_kill_and_a_restart(self):
        game = self.game({"app/main.rb": PLAIN})
        script = (wait_for(self.log(), "READY") + FOCUS + "xdotool key grave; sleep 1.3\n" +
                  typed("a = 1") + typed('$co_mark = "hist" + "ory"') + typed("a = 1") +
                  "kill -9 $ENGINE_PID\n")
        self.run_rendered(game, script=script, timeout=90)
        with open(os.path.join(self.install.dir, "logs", "console_history.txt")) as f:
            # One line appended per command, oldest first.
            self.assertEqual(f.read().splitlines(), ["# console history, oldest first", "a = 1",
                                                     '$co_mark = "hist" + "ory"', "a = 1"])
        os.unlink(self.log())
        # Up twice recalls the mark command in the next run.
        script = (wait_for(self.log(), "READY") + FOCUS + "xdotool key grave; sleep 1.3\n"
                  "xdotool key Up; sleep 0.15; xdotool key Up; sleep 0.15; xdotool key Return; sleep 0.5\n" + typed("quit"))
        r = self.run_rendered(game, script=script, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("MARK history", r.log())


RAISING = """
def tick args
  args.outputs.background_color = [40, 90, 160]
  if args.tick_count == 0
    $starts = ($starts || 0) + 1
    puts "START #{$starts}"
  end
  if args.tick_count == 30 && !$raised
    $raised = true
    raise "stopped on purpose"
  end
  puts "RESUMED" if args.tick_count == 31
  $zel.request_quit if args.tick_count == 40 || ($starts == 2 && args.tick_count == 10)
end
"""


class ConsoleOnExceptionTest(RenderedTest):
    def log(self):
        return os.path.join(self.install.dir, "logs", "e2egame.log")

    def test_enter_resets_the_game_from_the_prepared_prompt(self):
        game = self.game({"app/main.rb": RAISING})
        shot = os.path.join(self.tmp, "exception.png")
        script = (wait_for(self.log(), "stopped on purpose") + FOCUS + "sleep 1.3\n"
                  "import -window $w PNG24:%s\n"
                  "xdotool key Return\n" % shot)
        r = self.run_rendered(game, script=script, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), ["START 1", "stopped on purpose", "START 2"])
        self.assertNotIn("RESUMED", r.log())
        img = read_png(shot)
        self.assertLess(max(img.at(640, 620)[:3]), 20, "the console is not open")
        self.assertEqual(img.at(640, 70)[:3], GAME_COLOUR)

    def test_backtick_resumes_the_game(self):
        game = self.game({"app/main.rb": RAISING})
        script = (wait_for(self.log(), "stopped on purpose") + FOCUS + "sleep 1.3\n"
                  "xdotool key grave\n")
        r = self.run_rendered(game, script=script, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), ["START 1", "stopped on purpose", "RESUMED"])


RUNAWAY = """
def tick args
  args.outputs.background_color = [40, 90, 160]
  puts "SPIN" if args.tick_count == 30
  spin if args.tick_count == 30
  puts "RAN ON" if args.tick_count == 40
  $zel.request_quit if args.tick_count == 60
end

def spin
  started = Time.now.to_f
  loop {}
ensure
  puts "STOPPED AFTER %.2f" % (Time.now.to_f - started)
end
"""


class RunawayTickTest(RenderedTest):
    """A tick that never ends is stopped after simulation.tick_limit seconds:
    the exception console opens naming the looping line, and saving the fix
    resumes the game. A command typed at the console is stopped the same way."""

    def log(self):
        return os.path.join(self.install.dir, "logs", "e2egame.log")

    def test_an_endless_loop_in_the_tick_is_stopped_and_fixed_by_a_reload(self):
        game = self.game({"app/main.rb": RUNAWAY})
        fixed = os.path.join(self.tmp, "fixed.rb")
        with open(fixed, "w") as f:
            f.write(RUNAWAY.replace("loop {}", "nil"))
        shot = os.path.join(self.tmp, "runaway.png")
        main = os.path.join(game, "app", "main.rb")
        script = (wait_for(self.log(), "was stopped", seconds=20) + FOCUS + "sleep 1\nimport -window $w PNG24:%s\n" % shot +
                  "cp %s %s\n" % (fixed, main))
        r = self.run_rendered(game, script=script, timeout=120)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        took = float(re.search(r"STOPPED AFTER ([0-9.]+)", log).group(1))
        # The default limit is 5 s; the watchdog looks ten times a second.
        self.assertGreaterEqual(took, 5.0, log)
        self.assertLess(took, 5.5, log)
        self.assertIn("* EXCEPTION: RunawayTickError", log)
        self.assertIn("app/main.rb:12", log)  # loop {}
        self.assertInOrder(r.log_lines(), ["SPIN", "was stopped", "RunawayTickError", "RAN ON"])
        img = read_png(shot)
        self.assertLess(max(img.at(640, 620)[:3]), 20, "the console is not open")

    def test_an_endless_loop_typed_at_the_console_is_stopped(self):
        main = ("def tick args\n"
                "  args.outputs.background_color = [40, 90, 160]\n"
                "  puts \"READY\" if args.tick_count == 5\n"
                "  puts \"AFTER\" if args.tick_count == 200\n"
                "  $zel.request_quit if args.tick_count == 210\n"
                "end\n")
        game = self.game({"app/main.rb": main})
        script = (wait_for(self.log(), "READY") + FOCUS +
                  "xdotool key grave; sleep 0.3\n" + typed("while true; end") +
                  wait_for(self.log(), "was stopped", seconds=20) +
                  "sleep 0.3; xdotool key grave\n")
        r = self.run_rendered(game, ["--set", "simulation.tick_limit", "1.5"], script=script,
                              timeout=120)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), ["A tick ran for more than 1.5 s and was stopped.",
                                           "AFTER"])


NOTIFY = """
def tick args
  args.outputs.background_color = [40, 90, 160]
  $zel.notify! "hello from the game", 120 if args.tick_count == 5
  [[60, "during"], [200, "after"]].each do |t, name|
    if args.tick_count == t
      args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{name}.png",
                                    r: 0, g: 0, b: 0, a: 255 }
    end
  end
  $zel.request_quit if args.tick_count == 205
end
"""


class NotificationTest(RenderedTest):
    def shots(self, production):
        files = {"app/main.rb": NOTIFY}
        if production:
            files["metadata/orvane_production_build"] = ""
        game = self.game(files)
        r = self.run_rendered(game, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        # A production build writes into the player's folder, not the game's.
        found = {n: os.path.join(d, n) for d, _, names in os.walk(self.tmp) for n in names
                 if n in ("during.png", "after.png")}
        self.assertEqual(len(found), 2, r.describe())
        return [read_png(found[n + ".png"]) for n in ("during", "after")]

    def test_a_bar_with_white_text_for_its_duration(self):
        during, after = self.shots(False)
        self.assertEqual(during.at(640, 15)[:3], (0, 0, 0))
        text = [during.at(x, y) for x in range(60, 260) for y in range(4, 36)]
        self.assertTrue(any(min(p[:3]) > 200 for p in text), "no white text on the bar")
        self.assertEqual(after.at(640, 15)[:3], GAME_COLOUR)

    def test_nothing_in_production(self):
        during, _ = self.shots(True)
        self.assertEqual(during.at(640, 15)[:3], GAME_COLOUR)


BACKUPS = """
require "app/lib.rb"
require "app/a_b.rb"
require "app/a/b.rb"

def tick args
  if args.tick_count == 20
    $zel.ffi_file.write "app/lib.rb", "LIB = 2\\n"
    $zel.ffi_file.write "app/a_b.rb", "A_B = 2\\n"
    $zel.ffi_file.write "app/a/b.rb", "A_SLASH_B = 2\\n"
  end
  $zel.request_quit if args.tick_count == 200
end
"""

GAME_TESTS = """
def test_passes args, assert
  assert.equal! 1 + 1, 2
end
"""


class BackupAndAutoTestTest(EngineTest):
    def test_hot_reloaded_files_are_backed_up(self):
        game = self.game({"app/main.rb": BACKUPS, "app/lib.rb": "LIB = 1\n",
                          "app/a_b.rb": "A_B = 1\n", "app/a/b.rb": "A_SLASH_B = 1\n"})
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        # Each game keeps its backups in a folder named after its id.
        backup = os.path.join(self.install.dir, "tmp", "src_backup", "e2egame")
        for name, text in [("src_backup_app_slib.rb", "LIB = 2\n"),
                           ("src_backup_app_sa_ub.rb", "A_B = 2\n"),
                           ("src_backup_app_sa_sb.rb", "A_SLASH_B = 2\n")]:
            with open(os.path.join(backup, name)) as f:
                self.assertEqual(f.read(), text, name)
        with open(os.path.join(backup, "src_backup_changes.txt")) as f:
            changes = f.read().splitlines()
        self.assertEqual(sorted(l.split(", ")[2] for l in changes),
                         ["app/a/b.rb", "app/a_b.rb", "app/lib.rb"])
        days = os.listdir(os.path.join(backup, "archived"))
        self.assertEqual(len(days), 1)
        archived = os.listdir(os.path.join(backup, "archived", days[0]))
        self.assertEqual(len(archived), 3, archived)
        self.assertEqual(sorted(os.listdir(os.path.dirname(backup))), ["e2egame"])

    def test_a_changed_tests_file_runs_by_itself(self):
        main = ("def tick args\n"
                "  if args.tick_count == 150\n"
                "    f = 'tests/game_tests.rb'\n"
                "    $zel.ffi_file.write f, $zel.ffi_file.read(f) + \"\\n# changed\\n\"\n"
                "  end\n"
                "  $zel.request_quit if args.tick_count == 420\n"
                "end\n")
        game = self.game({"app/main.rb": main, "tests/game_tests.rb": GAME_TESTS})
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), [
            "* INFO: Test =tests/game_tests.rb= found and added to hotload file list.",
            "* TEST: zel.test.start has been invoked.", "1 test(s) passed."])

    def test_the_test_switch_prints_the_summary_and_fails(self):
        tests = ("def test_good args, assert\n  assert.true! true\nend\n"
                 "def test_silent args, assert\nend\n"
                 "def test_wrong_signature args\nend\n"
                 "def test_bad args, assert\n  assert.equal! 1, 2\nend\n")
        game = self.game({"tests/my_tests.rb": tests})
        r = self.run_engine([game, "--test", "tests/my_tests.rb"], timeout=60)
        self.assertNotEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertInOrder(r.log_lines(), ["** Summary", "1 test(s) passed.", "**** :test_good",
                                           "NOTE FOR INCONCLUSIVE TESTS", "1 test(s) inconclusive.",
                                           "2 test(s) failed.", "**** Test name: :test_bad"])
        self.assertIn("TEST METHOD INVALID:", log)
        self.assertNotIn("**** Test name: :test_bad\n* ERROR:", log)
