"""Native extensions as a game ships them: the test library (built against the
public header alone) in the game folder and inside the archive appended to the
executable, a missing and a broken one, and a load again after a reboot of the
interpreter."""
import os
import re
import shlex
import subprocess

from orvtest import EngineTest, metadata, zip_folder

EXTENSION = os.environ.get("ORV_TEST_EXTENSION")
SOURCE = os.environ.get("ORV_SOURCE_DIR", "")
PLATFORM = {"amd64": "linux-amd64", "armhf": "linux-raspberrypi",
            "arm64": "linux-arm64"}.get(os.environ.get("ORV_TARGET_ARCH", "amd64"))

USE_EXT = """
def tick args
  misc = $zel.ffi_misc
  rebooted = $cvars.key?("game.rebooted")
  puts "FRESH #{Object.const_defined?(:Ext)}" if rebooted && args.tick_count == 0
  if args.tick_count == 0 && !rebooted
    puts "PATHS #{misc.get_dlopen_path} #{misc.get_dlopen_path('ext')}"
    puts "LOADED #{misc.zel_dlopen('ext')}"
    puts "HELLO #{Ext.hello} #{Ext.add(2, 40)} #{Ext.to_int(7.9)} #{Ext.shout('héllo')}"
    puts "LOOKUP #{Ext.lookup_ok} EXISTS #{Ext.exists?('app/main.rb')} #{Ext.exists?('nope')}"
    begin
      Ext.fail
    rescue RuntimeError => e
      puts "RESCUED #{e.message}"
    end
    puts "MISSING #{misc.zel_dlopen('nope')}"
    puts "BROKEN #{misc.zel_dlopen('broken')}"
    begin
      misc.zel_dlopen 5
    rescue TypeError => e
      puts "TYPE #{e.class}"
    end
  end
  if args.tick_count == 2
    if rebooted
      puts "AGAIN #{misc.zel_dlopen('ext')} #{Ext.hello} loads=#{Ext.loads}"
      $zel.request_quit
    else
      puts "BEFORE REBOOT loads=#{Ext.loads}"
      misc.cvar_register "game.rebooted", "after the reboot", "int", "1"
      $zel.reboot
    end
  end
end
"""


class ExtensionTest(EngineTest):
    def setUp(self):
        super().setUp()
        if not EXTENSION or not os.path.exists(EXTENSION):
            self.fail("ORV_TEST_EXTENSION does not name the built test extension")
        with open(EXTENSION, "rb") as f:
            self.library = f.read()

    def files(self):
        native = "native/%s/" % PLATFORM
        return {"app/main.rb": USE_EXT, native + "ext.so": self.library,
                native + "broken.so": b"not a shared object\n" * 64}

    def said(self, r, key):
        found = [l.split("[Game] %s " % key, 1)[1] for l in r.log_lines()
                 if "[Game] %s " % key in l]
        self.assertTrue(found, "no %s line\n%s" % (key, r.describe()))
        return found[0]

    def check_game(self, r):
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(self.said(r, "PATHS"),
                         "native/%s native/%s/ext.so" % (PLATFORM, PLATFORM))
        self.assertEqual(self.said(r, "LOADED"), "true")
        # "héllo" is 6 bytes; the extension logged it under its own subsystem.
        self.assertEqual(self.said(r, "HELLO"), "hello from ext 42 7 6")
        self.assertIn("[Ext] héllo", r.log())
        self.assertEqual(self.said(r, "LOOKUP"), "true EXISTS true false")
        self.assertEqual(self.said(r, "RESCUED"), "raised in ext")
        self.assertEqual(self.said(r, "MISSING"), "false")
        self.assertIn("* INFO - PHYSFS_getRealDir is (none)", r.log())
        self.assertIn("Native extension 'nope' not found", r.log())
        # The loader's reason for the broken file is in the log.
        self.assertEqual(self.said(r, "BROKEN"), "false")
        broken = [l for l in r.log_lines() if "Couldn't load native extension" in l]
        self.assertTrue(broken and "broken.so" in broken[0] and "header" in broken[0],
                        r.describe())
        self.assertEqual(self.said(r, "TYPE"), "TypeError")
        # After the reboot the name loads again into the new interpreter.
        self.assertEqual(self.said(r, "BEFORE REBOOT"), "loads=1")
        self.assertEqual(self.said(r, "FRESH"), "false")
        self.assertEqual(self.said(r, "AGAIN"), "true hello from ext loads=2")

    def test_an_extension_in_the_game_folder(self):
        game = self.game(self.files())
        r = self.run_engine([game], timeout=60)
        self.check_game(r)
        self.assertIn("* INFO - PHYSFS_getRealDir is %s" % game, r.log())
        self.assertIn("* INFO - load_shared_object %s/native/%s/ext.so" % (game, PLATFORM),
                      r.log())

    def test_an_extension_in_the_archive_appended_to_the_executable(self):
        files = self.files()
        files["metadata/game_metadata.txt"] = metadata(gameid="zipped")
        archived = self.game(files, name="zipped")
        zip_path = os.path.join(self.tmp, "game.zip")
        zip_folder(archived, zip_path)
        self.install.append_archive(zip_path)
        r = self.run_engine([], timeout=60, gameid="zipped")
        self.check_game(r)
        self.assertIn("* INFO - load_shared_object %s/orvane-sharedobjs/obj-" % self.install.dir,
                      r.log())
        # The copy went once loaded, and its folder with it.
        self.assertNotIn("orvane-sharedobjs", os.listdir(self.install.dir))
        leftovers = [os.path.join(d, n) for d, _, names in os.walk(self.tmp)
                     for n in names if n.startswith("obj-")]
        self.assertEqual(leftovers, [])


class DocumentedExtensionTest(EngineTest):
    """The C example of docs/extensions.md, built the way the page says, runs
    the page's Ruby example and logs what the page says."""

    def test_the_documented_extension(self):
        with open(os.path.join(SOURCE, "docs", "extensions.md")) as f:
            page = f.read()
        source = re.search(r"```c\n(.*?)```", page, re.S).group(1)
        main = re.findall(r"```ruby\n(.*?)```", page, re.S)[-1]
        said = re.search(r"It logs (.*?)\.\n", page, re.S).group(1)
        wanted = re.findall(r"`([^`]*)`", said)
        folder = os.path.join(self.tmp, "game", "native", PLATFORM)
        os.makedirs(folder)
        c_file = os.path.join(self.tmp, "physics.c")
        with open(c_file, "w") as f:
            f.write(source)
        flags = subprocess.run(["pkg-config", "--cflags", "sdl2", "physfs"], check=True,
                               capture_output=True, text=True).stdout
        build = subprocess.run(
            ["cc", "-shared", "-fPIC", "-O2", "-Wall", "-Werror",
             "-I", os.path.join(SOURCE, "include"),
             "-I", os.path.join(SOURCE, "build", "mruby", "src", "include"),
             "-I", os.path.join(SOURCE, "build", "mruby", "out", "host", "include")] +
            shlex.split(flags) +
            [c_file, "-o", os.path.join(folder, "physics.so")], capture_output=True, text=True)
        self.assertEqual(build.returncode, 0, build.stderr)
        game = self.game({"app/main.rb": main})
        r = self.run_engine([game], timeout=60)
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(wanted, ["step 1.5", "[Physics] checked", "check true",
                                  "refused: wrong argument type Fixnum (expected true or false)"])
        self.assertInOrder(r.log_lines(), wanted, r.describe())
