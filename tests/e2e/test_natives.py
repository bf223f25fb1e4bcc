"""The FFI natives as a game meets them in the real executable: JSON and XML
level files, image pixels drawn back through a pixel array (read from a
screenshot of the software renderer under Xvfb), identifiers across runs, the
locale from the environment, the clipboard, and Zlib data that Python's zlib
reads and writes."""
import os
import zlib

from orvtest import EngineTest, RenderedTest, png_bytes, read_png

LEVELS = """
def tick args
  misc = $zel.ffi_misc
  level = misc.parse_json_file "data/level.json"
  puts "JSON #{level.inspect}"
  puts "JSON-SAME #{level == misc.parse_json($zel.ffi_file.read('data/level.json'))}"
  puts "JSON-BAD #{misc.parse_json('{"a": 1} trailing').inspect}"
  map = misc.parse_xml_file "data/map.xml", true
  tile = map[:children][0][:children][0]
  puts "XML #{tile[:name]} #{tile[:attributes].inspect} #{tile[:children].inspect}"
  puts "XML-BAD #{misc.parse_xml('<a><b></a>', true).inspect}"
  puts "UUID #{misc.create_uuid}"
  puts "LOCALE #{misc.get_locale.inspect}"
  puts "STILL TICKING" if args.tick_count == 2
  $zel.request_quit if args.tick_count == 2
end
"""


class NativesGameTest(EngineTest):
    def run_levels(self, env=None):
        game = self.game({
            "app/main.rb": LEVELS,
            "data/level.json": '{"name": "one", "tiles": [1, 2.5, -0, "\\u00e9"], "name": "two"}',
            "data/map.xml": '<map><tile id="7"> grass <!-- x --> land </tile></map>',
        })
        r = self.run_engine([game], timeout=60, env=env)
        self.assertEqual(r.status, 0, r.describe())
        return r

    def said(self, r, key):
        return [l.split("[Game] %s " % key, 1)[1] for l in r.log_lines()
                if "[Game] %s " % key in l]

    def test_level_files_identifiers_and_the_locale(self):
        r = self.run_levels({"LANG": "de_DE.UTF-8", "LANGUAGE": None})
        # inspect shows the bytes of "\u00e9" (the interpreter is built without UTF-8 strings).
        self.assertEqual(self.said(r, "JSON")[0],
                         '{"name"=>"two", "tiles"=>[1, 2.5, 0, "\\xc3\\xa9"]}')
        self.assertEqual(self.said(r, "JSON-SAME")[0], "true")
        self.assertEqual(self.said(r, "JSON-BAD")[0], "nil")
        self.assertIn("parse_json: invalid JSON at byte 9 (text after the value)", r.log())
        self.assertEqual(self.said(r, "XML")[0],
                         'tile {"id"=>"7"} [{:type=>:content, :data=>"grass  land"}]')
        self.assertEqual(self.said(r, "XML-BAD")[0], "nil")
        self.assertIn("parse_xml: invalid XML at line 1", r.log())
        self.assertIn("STILL TICKING", r.log())
        self.assertEqual(self.said(r, "LOCALE")[0], '"de"')
        first = set(self.said(r, "UUID"))
        # A second run (LANG=C: no language) makes other identifiers.
        r = self.run_levels({"LANG": "C", "LANGUAGE": None})
        self.assertEqual(self.said(r, "LOCALE")[0], "nil")
        self.assertFalse(first & set(self.said(r, "UUID")))

    def test_zlib_data_is_zlib(self):
        ours = os.urandom(3000) + b"\0" * 5000
        game = self.game({
            "from_python.z": zlib.compress(ours),
            "app/main.rb": """
def tick args
  data = Zlib.inflate $zel.ffi_file.read("from_python.z")
  $zel.ffi_file.write "inflated.bin", data if data
  $zel.ffi_file.write "from_game.z", Zlib.deflate("made by the game " * 100)
  # About 1 MB that inflates to 1 GiB: refused quickly, and Zlib works after.
  puts "BOMB #{Zlib.inflate($zel.ffi_file.read('bomb.z')).inspect}"
  puts "AFTER #{Zlib.inflate(Zlib.deflate('ok'))}"
  Zel::Codegen.dump "x = 1 + 2"
  puts "DUMPED"
  $zel.request_quit
end
"""})
        z = zlib.compressobj()
        chunk = b"\0" * (1 << 20)
        bomb = b"".join(z.compress(chunk) for _ in range(1024)) + z.flush()
        with open(os.path.join(game, "bomb.z"), "wb") as f:
            f.write(bomb)
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        with open(os.path.join(game, "inflated.bin"), "rb") as f:
            self.assertEqual(f.read(), ours)
        with open(os.path.join(game, "from_game.z"), "rb") as f:
            self.assertEqual(zlib.decompress(f.read()), b"made by the game " * 100)
        self.assertIn("BOMB nil", r.log())
        self.assertIn("Zlib.inflate: the data inflates to more than 64 MiB", r.log())
        self.assertIn("AFTER ok", r.log())
        self.assertIn("irep", r.stdout)


class NativesPictureTest(RenderedTest):
    def test_loaded_pixels_draw_back_unchanged_and_the_clipboard_round_trips(self):
        pixels = [(255, 0, 0, 255), (0, 0, 255, 255)]
        game = self.game({
            "sprites/two.png": png_bytes(2, 1, pixels),
            "app/main.rb": """
def tick args
  if args.tick_count == 0
    pixels, w, h = $zel.ffi_file.load_image "sprites/two.png"
    puts "PIXELS #{pixels.inspect} #{w} #{h}"
    puts "BOX #{$zel.ffi_misc.calcspritebox('sprites/two.png').inspect}"
    puts "CLIP #{$zel.ffi_misc.setclipboard('h\u00e9llo \u2713')} #{$zel.ffi_misc.getclipboard}"
    $pixels = pixels
  end
  pa = args.pixel_array(:copy)
  pa.w = 2
  pa.h = 1
  pa.pixels = $pixels
  args.outputs.sprites << { x: 0, y: 0, w: 200, h: 100, path: :copy }
  args.outputs.sprites << { x: 0, y: 200, w: 200, h: 100, path: "sprites/two.png" }
  if args.tick_count == 3
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/copy.png",
                                  r: 0, g: 0, b: 0, a: 255 }
  end
  $zel.request_quit if args.tick_count == 6
end
"""})
        r = self.run_rendered(game)
        self.assertEqual(r.status, 0, r.describe())
        log = r.log()
        self.assertIn("PIXELS [-16776961, -65536] 2 1", log)
        self.assertIn("BOX [2, 1]", log)
        self.assertIn("CLIP true h\u00e9llo \u2713", log)
        img = read_png(os.path.join(game, "shots", "copy.png"))
        # The uploaded copy and the file itself draw the same pixels.
        for x in (50, 150):
            self.assertEqual(img.at(x, 50)[:3], img.at(x, 250)[:3])
        self.assertEqual(img.at(50, 50)[:3], (255, 0, 0))
        self.assertEqual(img.at(150, 50)[:3], (0, 0, 255))
