# armhf
"""The games every build runs, the 32-bit ARM one too (under the user-mode
emulator there, with the dummy video driver and the null audio driver): start-up
and shutdown, the tick cycle with an exception export, a drawing read back
through a screenshot of SDL's software renderer, the values that differ
between 32-bit and 64-bit interpreters, and a game pad (the preloaded test
device). Each new subsystem adds one game here.
"""
import os

from orvtest import EngineTest, free_port, png_bytes, read_png
from test_samples import SampleTest, play_platformer_to_the_flag

EXTENSION = os.environ.get("ORV_TEST_EXTENSION")
PLATFORM = {"amd64": "linux-amd64", "armhf": "linux-raspberrypi"}.get(
    os.environ.get("ORV_TARGET_ARCH", "amd64"))

# Opaque red, green and blue pixels written the ways a game on either build can
# write them: 0xFF0000FF (alpha 0xFF) is beyond a 32-bit Integer, so it comes as
# a Float or as the signed Integer with the same low 32 bits.
DRAWING = """
def tick args
  args.outputs.background_color = [10, 20, 30]
  args.outputs.solids << { x: 100, y: 100, w: 200, h: 100, r: 250, g: 200, b: 0 }
  args.outputs.labels << { x: 640, y: 600, text: "Orvane", size_px: 40, r: 255, g: 255, b: 255 }
  pa = args.pixel_array(:dots)
  pa.w = 3
  pa.h = 1
  pa.pixels = [4278190335.0, -16711936, 4294901760.0]
  args.outputs.sprites << { x: 400, y: 400, w: 300, h: 100, path: :dots }
  if args.tick_count == 3
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/drawing.png",
                                  r: 0, g: 0, b: 0, a: 255 }
  end
  $zel.request_quit if args.tick_count == 6
end
"""

# Numbers whose size differs between the builds, as a game meets them.
NUMBERS = """
def tick args
  return unless args.tick_count == 1
  big = 1_500_000_000
  t = $zel.ffi_file.stat("app/main.rb")[:mod_time]
  puts "NUMBERS #{[t > 1_000_000_000, t.to_i > 0, big.eql?(1_499_999_999 + 1),
                   (big <=> 1_400_000_000), 0.5 + 0.25 * 1.0].inspect}"
  begin
    puts "OVERFLOW #{2**31}"
  rescue RangeError => e
    puts "OVERFLOW raised #{e.class}"
  end
  $zel.request_quit
end
"""

# Data a game reads, pixels beyond a 32-bit Integer, compressed bytes, and the
# test extension (built for the same processor as the engine).
DATA = """
def tick args
  return unless args.tick_count == 1
  misc = $zel.ffi_misc
  level = misc.parse_json '{"n": 2147483647, "big": 1e300, "list": [1, 2.5, null, "x"]}'
  puts "JSON #{level.inspect}"
  tree = misc.parse_xml '<map w="3"> a &amp; b </map>', true
  puts "XML #{tree[:children][0][:attributes].inspect} #{tree[:children][0][:children].inspect}"
  pixels, w, h = $zel.ffi_file.load_image "sprites/two.png"
  puts "PIXELS #{w} #{h} #{pixels.inspect}"
  data = "level " * 1000
  puts "ZLIB #{Zlib.inflate(Zlib.deflate(data)) == data} #{Zlib.inflate('junk').inspect}"
  uuid = misc.create_uuid
  puts "UUID #{uuid.size} #{uuid[14]}"
  puts "EXT #{misc.zel_dlopen('ext')} #{Ext.hello} #{Ext.add(40, 2)}"
  $zel.request_quit
end
"""

# A file and a generated sound, heard through OpenAL Soft's wave writer.
SOUND = """
def tick args
  t = args.tick_count
  args.audio[:file] = { input: "sounds/tone.wav" } if t == 5
  puts "FILE #{args.audio[:file][:length]}" if t == 6
  if t == 40
    samples = Array.new(8820) { |i| Math.sin(2 * Math::PI * 660 * i / 44100.0) * 0.5 }
    args.audio[:made] = { input: [1, 44100, samples] }
  end
  puts "MADE #{args.audio[:made][:length]}" if t == 41
  puts "ENDED #{args.audio.keys.inspect}" if t == 80
  $zel.request_quit if t == 80
end
"""

# The developer console's commands and the benchmark, without a window.
CONSOLE = """
def tick args
  return unless args.tick_count == 3
  c = $console
  ["x = 2 ** 20", "x + 1", "1 +", "[x.class, 0.5 + 0.25]"].each do |command|
    c.prompt.text = command
    c.eval_the_set_command
  end
  puts "CONSOLE #{c.log.last(8).inspect}"
  $zel.benchmark iterations: 200, plain: -> { 1 }, heavy: -> { 200.times { |i| i * i } }
  $zel.request_quit
end
"""

# A web request to a Python server of the test (libcurl of the build's
# processor, on the network thread).
HTTP_GET = """
def tick args
  $r = $zel.http_get("BASE/hello.txt") if args.tick_count == 2
  if $r && $r[:complete]
    puts "HTTP #{$r[:http_response_code]} #{$r[:response_read]} #{$r[:response_data]}"
    $zel.request_quit
  end
  $zel.request_quit if args.tick_count == 1200
end
"""

# Geometry through args.geometry, instance forms on a Hash and an entity,
# vectors and matrices, easing: each value printed for the test to recompute.
SAVE_AND_REPLAY = """
def tick args
  if args.tick_count == 2 && !$started
    $started = true
    s = args.state
    s.f = [0.1 + 0.2, 1.0 / 3, 1e20]
    s.big = 1_000_000_000
    s.text = "a,[b] \\#{c} é"
    s.hero = s.new_entity_strict(:hero, hp: 5)
    back = $zel.deserialize_state($zel.serialize_state(s))
    puts "SAVE #{back.f == s.f} #{back.big == s.big} #{back.text == s.text} #{back.hero.hp}"
    $zel.write_file "hand.txt", "replay_version 2.1\\nstopped_at 12\\nseed 3\\nrecorded_at now\\n" \\
                                "[:key_down_raw, 100, 0, 2, 1, 3]\\n[:textinput, \\"a,b\\", nil, 1, 2, 4]\\n"
    $replay.start "hand.txt", speed: 1
    $seen = []
  end
  if $seen
    kb = args.inputs.keyboard
    $seen << [args.tick_count, kb.key_down.raw_key] if kb.key_down.raw_key
    $seen << [args.tick_count, args.inputs.text.dup] unless args.inputs.text.empty?
    if $replay_done
      puts "REPLAY #{$seen.inspect}"
      exit
    end
    $replay_done = true if $recording.replay_completed_successfully?
  end
end
"""

LAYOUT_A11Y_TWEET = """
TICK do |args|
  bg! 10
  sld! 10, 20
  if tc == 2
    r = Layout.rect(row: 2, col: 5, w: 3)
    puts "LAYOUT #{[r[:x], r[:y], r[:w], r[:h]].inspect} #{5.to_layout_col} #{Layout.control_rect.values_at(:x, :y, :w, :h)}"
    args.outputs.a11y[:start] = { a11y_text: "Start", a11y_trait: :button, x: 600, y: 300, w: 80, h: 40 }
    $zel.a11y_enable!
  end
  args.outputs.a11y[:start] = { a11y_text: "Start", a11y_trait: :button, x: 600, y: 300, w: 80, h: 40 }
  if tc == 4
    e = args.outputs.a11y_processed["start"]
    puts "A11Y #{e.values_at(:x, :y, :w, :h)} PAL #{pal[17]} PIXEL #{Zel::Tweetcart.pixel_value(8)}"
    $zel.write_file "sprites/hero.png", "x"
    $zel.write_file "sprites/hero@200.png", "x"
    puts "ATLAS #{$zel.get_texture_atlas('sprites')['sprites/hero.png'][:texture_400]}"
    $zel.request_quit
  end
end
"""

GEOMETRY = """
def tick args
  g = args.geometry
  a = { x: 10, y: 20, w: 30, h: 40 }
  b = { x: 25, y: 50, w: 10, h: 10, anchor_x: 0.5 }
  ship = args.state.new_entity(:ship, x: 3, y: 4, w: 2, h: 2)
  c = Math.cos(Math::PI / 6)
  s = Math.sin(Math::PI / 6)
  turned = Matrix.mul(Matrix.vec2(3, 4), Matrix.mat2(c, -s, s, c))
  values = [
    ["intersect", g.intersect_rect?(a, b) ? 1 : 0],
    ["found", g.find_all_intersect_rect(a, [b, ship, { x: 39.95, y: 20, w: 5, h: 5 }]).length],
    ["collisions", g.find_collisions([a, b, ship]).length],
    ["angle", g.angle({ x: 1, y: 2 }, { x: 4, y: 6 })],
    ["distance", a.distance(ship)],
    ["ship_center_x", ship.center.x],
    ["ship_angle", ship.angle || -1],
    ["rotated_x", g.rotate_point({ x: 5, y: 0 }, 30, { x: 1, y: 1 }).x],
    ["rotated_y", g.rotate_point({ x: 5, y: 0 }, 30, { x: 1, y: 1 }).y],
    ["turned_x", turned.x],
    ["turned_y", turned.y],
    ["determinant", Matrix.determinant(Matrix.mat3(2, 0, 1, 1, 3, 2, 1, 1, 1))],
    ["sum_w", (Matrix.vec4(1, 2, 3, 4) + Matrix.vec4(0.5, 0.5, 0.5, 0.5)).w],
    ["ease", args.easing.ease(0, 15, 60, :quad)],
    ["smooth_stop", Easing.smooth_stop(start_at: 0, duration: 60, tick_count: 20, power: 3)],
  ]
  values.each { |name, v| puts "GEO #{name} #{v}" }
  $zel.request_quit
end
"""


def log_text(install):
    path = os.path.join(install, "logs", "e2egame.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class TargetTest(EngineTest):
    def test_start_up_ticks_and_shutdown(self):
        game = self.game({"app/main.rb": "def tick args\n"
                                         "  puts \"ticked #{args.tick_count}\" if args.tick_count < 3\n"
                                         "end\n"})
        r = self.run_engine([game], stop_when=lambda d: "ticked 2" in log_text(d), timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        self.assertInOrder(r.log_lines(), ["[Game] ticked 0", "[Game] ticked 1", "[Game] ticked 2"])

    def test_an_exception_in_a_tick_is_exported(self):
        game = self.game({"app/main.rb": "def tick args\n"
                                         "  args.state.score = args.tick_count * 0.5\n"
                                         "  raise \"boom in tick #{args.tick_count}\" "
                                         "if args.tick_count == 4\nend\n"})
        exported = os.path.join("logs", "exceptions", "game_state_4.txt")
        r = self.run_engine([game], stop_when=lambda d: os.path.exists(os.path.join(d, exported)),
                            timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        report = r.file(exported)
        self.assertIn("# app/main.rb:3: boom in tick 4", report)
        self.assertIn(":score=>2.0", report)

    def test_drawing_read_back_from_a_screenshot(self):
        game = self.game({"app/main.rb": DRAWING})
        r = self.run_engine([game], timeout=90, env={"SDL_RENDER_DRIVER": "software"})
        self.assertEqual(r.status, 0, r.describe())
        path = os.path.join(game, "shots", "drawing.png")
        self.assertTrue(os.path.exists(path), r.describe())
        img = read_png(path)
        self.assertEqual((img.width, img.height), (1280, 720))
        probes = [((5, 5), (10, 20, 30)), ((150, 150), (250, 200, 0)), ((299, 199), (250, 200, 0)),
                  ((450, 450), (255, 0, 0)), ((550, 450), (0, 255, 0)), ((650, 450), (0, 0, 255))]
        for (x, y), want in probes:
            self.assertEqual(img.at(x, y)[:3], want, "at (%d, %d)" % (x, y))
        # The label drew something white-ish in its box.
        label = [img.at(x, y) for x in range(560, 720, 2) for y in range(560, 600, 2)]
        self.assertTrue(any(p[0] > 200 and p[1] > 200 and p[2] > 200 for p in label))

    def test_a_pad_is_player_one(self):
        game = self.game({"app/main.rb": """
def tick args
  c = args.inputs.controller_one
  puts "PAD #{c.name} down" if c.key_down.a
  puts "PAD up" if c.key_up.a
end
"""})
        env = self.pads_env("attach p1 gamepad 1234 5678 Test Pad\n"
                            "wait_log Assigned to: player 1\n"
                            "button p1 0 1\nwait_ms 300\nbutton p1 0 0\nwait_ms 300\n")
        r = self.run_engine([game], env=env, timeout=90,
                            stop_when=lambda d: os.path.exists(self.pads_done))
        self.assertEqual(r.status, 0, r.describe())
        self.assertNotIn("test-pads:", r.stderr)
        self.assertInOrder(r.log_lines(), ["PAD Test Pad down", "PAD up"])

    def test_numbers_that_differ_between_builds(self):
        game = self.game({"app/main.rb": NUMBERS})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("NUMBERS [true, true, true, 1, 0.75]", log)
        # 2**31 is an Integer on 64-bit builds and an overflow on 32-bit ones.
        self.assertTrue("OVERFLOW 2147483648" in log or "OVERFLOW raised RangeError" in log, log)

    def test_data_natives_and_a_native_extension(self):
        if not EXTENSION or not os.path.exists(EXTENSION):
            self.fail("ORV_TEST_EXTENSION does not name the built test extension")
        with open(EXTENSION, "rb") as f:
            library = f.read()
        game = self.game({"app/main.rb": DATA,
                          "sprites/two.png": png_bytes(2, 1, [(255, 0, 0, 255),
                                                              (1, 2, 3, 100)]),
                          "native/%s/ext.so" % PLATFORM: library})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn('JSON {"n"=>2147483647, "big"=>1.0e+300, "list"=>[1, 2.5, nil, "x"]}', log)
        self.assertIn('XML {"w"=>"3"} [{:type=>:content, :data=>"a & b"}]', log)
        # Opaque red is -16776961 (0xFF0000FF as a signed 32-bit value) on both.
        self.assertIn("PIXELS 2 1 [-16776961, 1677918721]", log)
        self.assertIn("ZLIB true nil", log)
        self.assertIn("UUID 36 4", log)
        self.assertIn("EXT true hello from ext 42", log)

    def test_save_state_and_replay(self):
        game = self.game({"app/main.rb": SAVE_AND_REPLAY})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("SAVE true true true 5", log)
        self.assertIn('REPLAY [[4, 100], [5, ["a,b"]]]', log)

    def test_layout_accessibility_tweetcart_and_hd_variants(self):
        game = self.game({"app/main.rb": LAYOUT_A11Y_TWEET})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("LAYOUT [278.0, 518.0, 152, 48] 278.0 [18, 52, 1244, 621]", log)
        # Opaque colour 8 (251, 242, 54) as a signed 32-bit pixel on both builds.
        pixel = (54 << 16 | 242 << 8 | 251) - (1 << 24)
        self.assertIn("A11Y [600, 300, 80, 40] PAL [91, 110, 225] PIXEL %d" % pixel, log)
        self.assertIn("ATLAS sprites/hero@200.png", log)

    def test_geometry_vectors_and_easing(self):
        import math
        game = self.game({"app/main.rb": GEOMETRY})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        said = r.file(os.path.join("logs", "puts.log")) or ""
        got = {}
        for line in said.splitlines():
            if line.startswith("GEO "):
                _, name, value = line.split(" ")
                got[name] = float(value)
        rad = math.radians(30)
        c, s = math.cos(rad), math.sin(rad)
        want = {
            "intersect": 1, "found": 1, "collisions": 2,
            "angle": math.degrees(math.atan2(4, 3)),
            "distance": math.hypot(10 - 3, 20 - 4),
            "ship_center_x": 4.0, "ship_angle": -1,
            "rotated_x": 4 * c - (-1) * s + 1, "rotated_y": 4 * s + (-1) * c + 1,
            "turned_x": c * 3 - s * 4, "turned_y": s * 3 + c * 4,
            "determinant": 2 * (3 - 2) - 0 + 1 * (1 - 3),
            "sum_w": 4.5, "ease": 0.0625, "smooth_stop": 1 - (1 - 1 / 3) ** 3,
        }
        self.assertEqual(sorted(got), sorted(want), said)
        for name, value in want.items():
            self.assertAlmostEqual(got[name], value, places=9, msg=name)

    def test_sounds_play(self):
        import subprocess
        game = self.game({"app/main.rb": SOUND})
        os.makedirs(os.path.join(game, "sounds"))
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16",
                        os.path.join(game, "sounds", "tone.wav"), "synth", "0.3", "sine", "440",
                        "vol", "0.5"], check=True)
        r = self.run_engine([game], timeout=90, env=self.wave_env())
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("FILE 0.3", log)
        self.assertIn("MADE 0.2", log)
        self.assertIn("ENDED []", log)
        wave = self.played()
        found = wave.segments()
        self.assertEqual(len(found), 2, found)
        for (a, b), freq, seconds in zip(found, (440, 660), (0.3, 0.2)):
            self.assertTrue(abs(wave.frequency(a, b) - freq) < freq * 0.03, (a, b, freq))
            self.assertTrue(abs((b - a) - seconds) < 0.05, (a, b, seconds))

    def test_console_commands_and_a_benchmark(self):
        game = self.game({"app/main.rb": CONSOLE})
        r = self.run_engine([game], timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        for text in ['"=> 1048576", "-> x + 1"', '"-> x + 1", "=> 1048577"',
                     '"* EXCEPTION: syntax error"', '"=> [Integer, 0.75]"']:
            self.assertIn(text, log)
        self.assertIn("* BENCHMARK WINNER: plain", log)

    def test_a_web_request(self):
        import functools
        import http.server
        import threading
        www = os.path.join(self.tmp, "www")
        os.makedirs(www)
        with open(os.path.join(www, "hello.txt"), "w") as f:
            f.write("hello over http")
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=www)
        handler.log_message = lambda *a: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            base = "http://127.0.0.1:%d" % server.server_address[1]
            game = self.game({"app/main.rb": HTTP_GET.replace("BASE", base)})
            r = self.run_engine([game], timeout=90)
        finally:
            server.shutdown()
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("HTTP 200 15 hello over http", r.log())

    def test_the_web_server_answers(self):
        import socket
        import threading
        import time
        port = free_port()
        main = ("def tick args\n"
                "  puts 'READY' if args.tick_count == 3\n"
                "  args.inputs.http_requests.each { |r| r.respond 200, \"pong #{r.uri}\" }\n"
                "  $zel.request_quit if $answered || args.tick_count == 3000\n"
                "  $answered = true if args.inputs.http_requests.any?\n"
                "end\n")
        game = self.game({"app/main.rb": main,
                          "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port})
        reply = {}

        def client():
            log = os.path.join(self.install.dir, "logs", "e2egame.log")
            for _ in range(600):
                if os.path.exists(log) and "READY" in open(log, errors="replace").read():
                    break
                time.sleep(0.05)
            c = socket.create_connection(("127.0.0.1", port), timeout=30)
            c.sendall(b"GET /ping HTTP/1.0\r\n\r\n")
            data = b""
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                data += chunk
            reply["data"] = data
        t = threading.Thread(target=client)
        t.start()
        r = self.run_engine([game], timeout=90)
        t.join()
        self.assertEqual(r.status, 0, r.describe())
        self.assertTrue(reply.get("data", b"").endswith(b"pong /ping"), reply)


class SampleOnTargetTest(SampleTest):
    """The platformer sample: floats in its physics, an atlas, sound files, a
    render target and a file it writes."""
    sample = "platformer"

    def test_the_platformer_runs_to_the_flag(self):
        r, seconds, best = play_platformer_to_the_flag(self)
        self.assertEqual(seconds, best)
        # The same inputs reach the same places as on the desktop.
        self.assertIn("HERO t=100 x=580 y=251 coins=1", r.log())
        shot = self.shot(100)
        self.assertEqual(shot.at(640, 450)[:3], (108, 170, 255))
