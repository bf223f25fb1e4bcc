# armhf
"""The Debian package of this build: made by scripts/package.sh, unpacked with
dpkg-deb, and its launcher run on a small game (under the emulator for a cross
build). Its Depends names only packages Debian has for the architecture."""
import os
import re
import shutil
import subprocess
import tempfile

from orvtest import EMULATOR, EngineTest, metadata, write_game

ROOT = os.environ.get("ORV_SOURCE_DIR", "")
BUILD = os.environ.get("ORV_BINARY_DIR", "")
ARCH = os.environ.get("ORV_TARGET_ARCH", "")


class PackageTest(EngineTest):
    @classmethod
    def setUpClass(cls):
        # One package for the tests of the class.
        cls.packages = tempfile.mkdtemp(prefix="orv-package-", dir=os.environ.get("ORV_TEST_TMPDIR"))
        cls.made = subprocess.run(["bash", os.path.join(ROOT, "scripts", "package.sh"), ARCH,
                                   "--build-dir", BUILD, "--out", cls.packages],
                                  capture_output=True, text=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.packages, ignore_errors=True)

    def make_package(self):
        p = self.made
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        deb = p.stdout.strip().splitlines()[-1]
        self.assertTrue(deb.endswith("_%s.deb" % ARCH), deb)
        return deb

    def test_the_unpacked_package_runs_a_game(self):
        deb = self.make_package()
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for rel in ("usr/bin/orvane", "usr/lib/orvane/orvane", "usr/lib/orvane/font.ttf"):
            self.assertTrue(os.path.exists(os.path.join(root, rel)), rel)

        game = write_game(os.path.join(self.tmp, "game"), {
            "metadata/game_metadata.txt": metadata(),
            "app/main.rb": "def tick args\n"
                           "  args.outputs.labels << { x: 10, y: 700, text: 'packaged' }\n"
                           "  puts \"packaged tick #{args.tick_count}\" if args.tick_count == 5\n"
                           "  $zel.request_quit if args.tick_count == 5\n"
                           "end\n",
        })
        data = os.path.join(self.home, "share")
        env = {"ORV_EMULATOR": " ".join(EMULATOR), "XDG_DATA_HOME": data}
        launcher = os.path.join(root, "usr", "bin", "orvane")
        r = self.run_engine([game], exe=launcher, env=env, timeout=90)
        # The engine ran from the per-user copy, which holds its log.
        copy = os.path.join(data, "orvane", "engine")
        self.assertEqual(r.status, 0, r.describe() + r.file("logs/e2egame.log", copy) or "")
        self.assertIn("packaged tick 5", r.file("logs/e2egame.log", copy) or "")

        # A second run reuses the copy; a changed engine replaces it.
        engine_copy = os.path.join(copy, "orvane")
        with open(engine_copy, "ab") as f:
            f.write(b"\0")
        r = self.run_engine([game], exe=launcher, env=env, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        with open(engine_copy, "rb") as a, open(os.path.join(root, "usr/lib/orvane/orvane"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_depends_names_only_the_architectures_debian_packages(self):
        deb = self.make_package()
        control = subprocess.run(["dpkg-deb", "-f", deb, "Depends", "Architecture"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn("Architecture: %s" % ARCH, control)
        depends = control.split("Depends:", 1)[1].split("\n")[0]
        names = [re.sub(r"\s*\(.*\)", "", d).strip() for d in depends.split(",")]
        self.assertIn("libsdl2-2.0-0", names)
        self.assertIn("libcurl4", names)
        for name in names:
            p = subprocess.run(["apt-cache", "show", "%s:%s" % (name, ARCH)],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, "%s:%s is not a Debian package" % (name, ARCH))
