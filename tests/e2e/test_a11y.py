"""Accessibility, HD sprite variants and tweetcarts in the real executable
under Xvfb (software renderer): the screen-reader emulation driven by xdotool
keys (reading, moving, activating a button that the game sees as a click,
the red outline in a screenshot), a refused entry in the exception export,
hero.png drawn from its @200 companion at a 2560 x 1440 window, and a
tweetcart's blocks and palette fill read from screenshots."""
import os

from orvtest import RenderedTest, metadata, png_bytes, read_png

A11Y = """
def tick args
  args.outputs.background_color = [0, 0, 0]
  a = args.outputs.a11y
  a[:title] = { a11y_text: "Main menu", a11y_trait: :label, x: 100, y: 600 }
  a[:start] = { a11y_text: "Start", a11y_trait: :button, x: 600, y: 300, w: 80, h: 40 }
  a[:quit] = { a11y_text: "Quit", a11y_trait: :button, x: 800, y: 300, w: 80, h: 40 }
  $zel.a11y_enable! if args.tick_count == 1
  puts "READY" if args.tick_count == 20
  m = args.inputs.mouse
  puts "CLICK down #{m.x} #{m.y} #{args.tick_count}" if m.click
  puts "CLICK up #{m.x} #{m.y} #{args.tick_count}" if m.up
  if $zel.a11y_emulation.current_key.to_s == "start" && !$shot
    $shot = args.tick_count + 2
  end
  if $shot == args.tick_count
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/a11y.png", a: 255 }
  end
  $zel.request_quit if (m.up && $shot) || args.tick_count > 1200
end
"""

KEYS = ("for i in $(seq 1 200); do grep -q READY %s 2>/dev/null && break; sleep 0.1; done\n"
        "w=$(xdotool search --pid $ENGINE_PID | tail -n 1)\n"
        "xdotool windowfocus $w; sleep 0.3\n"
        "xdotool key i; sleep 0.4\n"
        "xdotool key Right; sleep 0.6\n"
        "xdotool key Return; sleep 0.4\n")

INVALID = """
def tick args
  args.outputs.a11y[:bad] = { a11y_text: "No height", a11y_trait: :button, x: 1, y: 1, w: 10 }
  $zel.a11y_enable! if args.tick_count == 0
end
"""

HD = """
def tick args
  $zel.ffi_draw.set_window_size 2560, 1440 if args.tick_count == 1 && $big
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 100, y: 100, w: 100, h: 100, path: "sprites/hero.png" }
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, path: "sprites/ui/sprites_sheet.png" }
  args.outputs.sprites << { x: 500, y: 100, w: 100, h: 100, path: "sprites/lone.png" }
  GC.start if args.tick_count == 40
  if args.tick_count == 60
    puts "SCALE #{args.grid.texture_scale_enum} KEYS #{$zel.get_texture_atlas('sprites').keys.sort}"
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/hd.png", a: 255 }
  end
  $zel.request_quit if args.tick_count == 64
end
"""

TWEET = """
TICK do |args|
  bg! 10
  sld! 10, 20
  sld! 0, 0, [255, 0]
  sld! 30, 40, 2, 1, 0, 0, 255, 255
  if tc == 5
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/tweet.png", a: 255 }
    puts "PAL #{pal[17].inspect} #{{ color: 7 }.color}"
  end
  $zel.request_quit if tc == 8
end
"""

PIXELS = """
TICK do |args|
  pixels!
  color 8
  args.pixel_array(:pixels).pixels[0] = (255 << 16) - 16_777_216 if tc > 0
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/pixels.png", a: 255 } if tc == 5
  $zel.request_quit if tc == 8
end
"""


class A11yTest(RenderedTest):
    def test_the_emulation_reads_moves_and_clicks(self):
        game = self.game({"app/main.rb": A11Y})
        log = os.path.join(self.install.dir, "logs", "e2egame.log")
        r = self.run_rendered(game, script=KEYS % log, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        text = r.log()
        self.assertIn("\nMain menu", text)
        self.assertIn("Start . Button.", text)
        clicks = [l.split("CLICK ")[1].split() for l in text.splitlines() if "CLICK " in l]
        self.assertEqual([c[0] for c in clicks], ["down", "up"], text)
        self.assertEqual([float(v) for v in clicks[0][1:3]], [640.0, 320.0])
        self.assertEqual(int(clicks[1][3]) - int(clicks[0][3]), 5)
        img = read_png(os.path.join(game, "shots", "a11y.png"))
        # The current element's outline, 2 points outside the button.
        self.assertEqual(img.at(598, 320)[:3], (255, 0, 0))
        self.assertEqual(img.at(640, 298)[:3], (255, 0, 0))
        self.assertEqual(img.at(640, 320)[:3], (0, 0, 0))

    def test_a_refused_entry_reaches_the_exception_export(self):
        game = self.game({"app/main.rb": INVALID})
        # The exception pauses the game; the platform's quit ends the run.
        r = self.run_engine([game], stop_after=3, timeout=30)
        export = r.file(os.path.join("logs", "exceptions", "current.txt")) or ""
        self.assertIn("* ERROR: A11y invalid for bad. ~:w~ and ~:h~ must be set for a ~:a11y_trait~ "
                      "with value of ~:button~.", export, r.describe())


class HdVariantsTest(RenderedTest):
    screen = "2600x1500x24"

    def run_hd(self, big):
        red, blue, green = (255, 0, 0, 255), (0, 0, 255, 255), (0, 255, 0, 255)
        files = {"app/main.rb": ("$big = true\n" if big else "") + HD,
                 "metadata/game_metadata.txt": metadata(hd="true", hd_max_scale="400"),
                 "sprites/hero.png": png_bytes(2, 2, [red] * 4),
                 "sprites/hero@200.png": png_bytes(2, 2, [blue] * 4),
                 "sprites/ui/sprites_sheet.png": png_bytes(2, 2, [red] * 4),
                 "sprites/ui/sprites_sheet@200.png": png_bytes(2, 2, [blue] * 4),
                 "sprites/lone.png": png_bytes(2, 2, [green] * 4)}
        game = self.game(files, name="hd%d" % big)
        r = self.run_rendered(game, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        img = read_png(os.path.join(game, "shots", "hd.png"))
        k = img.width / 1280.0
        return r, [img.at(int(x * k), int(150 * k))[:3] for x in (150, 350, 550)]

    def test_each_tier_draws_its_file(self):
        r, colours = self.run_hd(False)
        self.assertIn("SCALE 100", r.log())
        self.assertIn('KEYS ["sprites/hero.png", "sprites/ui/sprites_sheet.png"]', r.log())
        self.assertEqual(colours, [(255, 0, 0), (255, 0, 0), (0, 255, 0)])
        r, colours = self.run_hd(True)
        self.assertIn("SCALE 200", r.log())
        self.assertEqual(colours, [(0, 0, 255), (0, 0, 255), (0, 255, 0)])


class TweetcartTest(RenderedTest):
    def test_blocks_palette_and_pixels(self):
        game = self.game({"app/main.rb": TWEET})
        r = self.run_rendered(game, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("PAL [91, 110, 225] 7", r.log())
        img = read_png(os.path.join(game, "shots", "tweet.png"))
        block = lambda x, y: img.at(x * 8 + 4, y * 8 + 4)[:3]
        self.assertEqual(block(10, 20), (255, 255, 255))
        self.assertEqual(block(0, 0), (255, 0, 0))
        self.assertEqual(block(30, 40), (0, 0, 255))
        self.assertEqual(block(31, 40), (0, 0, 255))
        self.assertEqual(block(50, 50), (10, 10, 10))
        game = self.game({"app/main.rb": PIXELS}, name="pixels")
        r = self.run_rendered(game, timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        img = read_png(os.path.join(game, "shots", "pixels.png"))
        # Row 0 of the pixel array is the top row of the screen.
        self.assertEqual(img.px(4, 4)[:3], (0, 0, 255))
        self.assertEqual(img.px(100, 100)[:3], (251, 242, 54))
