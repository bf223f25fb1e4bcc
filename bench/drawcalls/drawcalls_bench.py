"""GL draw calls a frame for 1,000 sprites: from one texture, from one atlas
with source rectangles, and alternating between two textures. The engine runs
under apitrace with SDL's OpenGL ES 2 renderer (offscreen video driver); the
trace is counted between buffer swaps. SDL batches consecutive copies of one
texture and blend mode into one draw.

    python3 bench/drawcalls/drawcalls_bench.py --exe build/release/engine/process/orvane
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, write_game  # noqa: E402

MAIN = """
MODE = $zel.ffi_misc.getenv("DRAWCALLS_MODE")
SPRITES = (0...1000).map do |i|
  s = { x: (i * 37) % 1248, y: (i * 53) % 688, w: 32, h: 32 }
  case MODE
  when "atlas"
    s.merge(path: "sprites/atlas.png", source_x: (i % 2) * 32, source_y: 0, source_w: 32, source_h: 32)
  when "two textures" then s.merge(path: i.even? ? "sprites/a.png" : "sprites/b.png")
  else s.merge(path: "sprites/a.png")
  end
end

def tick args
  args.outputs.sprites << SPRITES
  $zel.request_quit if args.tick_count == 120
end
"""


def png(w, h, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def count(opts, game, tmp, mode):
    install = os.path.join(tmp, "install")
    os.makedirs(install, exist_ok=True)
    shutil.copy2(opts.exe, install)
    for name in os.listdir(opts.data):
        shutil.copy2(os.path.join(opts.data, name), install)
    trace = os.path.join(tmp, "frame.trace")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_RENDER_DRIVER="opengles2",
               SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null", HOME=tmp, DRAWCALLS_MODE=mode)
    subprocess.run(["apitrace", "trace", "--api", "egl", "-o", trace,
                    os.path.join(install, "orvane"), game], env=env, cwd=install,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    dump = subprocess.run(["apitrace", "dump", "--arg-names=no", trace], capture_output=True,
                          text=True).stdout
    frames, draws, per_frame = 0, 0, []
    for line in dump.splitlines():
        if "eglSwapBuffers" in line:
            per_frame.append(draws)
            frames += 1
            draws = 0
        elif "glDrawArrays" in line or "glDrawElements" in line:
            draws += 1
    steady = per_frame[5:] or per_frame
    return frames, (sorted(steady)[len(steady) // 2] if steady else None)


def main():
    opts = options(__doc__)
    if not shutil.which("apitrace"):
        sys.exit("apitrace is not installed (scripts/setup.sh installs it)")
    game = tempfile.mkdtemp(prefix="orv-drawcalls-game-")
    tmp = tempfile.mkdtemp(prefix="orv-drawcalls-")
    try:
        write_game(game, "drawcalls", "Draw Calls", {"app/main.rb": MAIN})
        os.makedirs(os.path.join(game, "sprites"))
        for name, colour, size in (("a", (255, 0, 0, 255), 32), ("b", (0, 255, 0, 255), 32),
                                   ("atlas", (0, 0, 255, 255), 64)):
            with open(os.path.join(game, "sprites", name + ".png"), "wb") as f:
                f.write(png(size, size, colour))
        print("%-14s %8s %22s" % ("1,000 sprites", "frames", "draw calls a frame"))
        for mode in ("one texture", "atlas", "two textures"):
            frames, draws = count(opts, game, tmp, mode)
            print("%-14s %8d %22s" % (mode, frames, draws))
            sys.stdout.flush()
    finally:
        shutil.rmtree(game, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
