"""Figures for the data natives through the real executable: parse_json and
parse_xml of a 5 MB level file, load_image of a 1024 x 1024 image (a million
Integers) and Zlib.inflate of 10 MB of zeros. Each case runs in an engine of
its own: the time the game measures around the one call, and the process's
peak resident memory beside that of a game that does nothing.

    python3 bench/data/data_bench.py --exe build/release/engine/process/orvane
"""
import os
import shutil
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, status_kib, stop, write_game  # noqa: E402

CASES = {
    "nothing": "nil",
    "parse_json 5 MB": "$zel.ffi_misc.parse_json_file('level.json')",
    "parse_xml 5 MB": "$zel.ffi_misc.parse_xml_file('level.xml', true)",
    "load_image 1024x1024": "$zel.ffi_file.load_image('big.png')",
    "Zlib.inflate 10 MB zeros": "Zlib.inflate($zel.ffi_file.read('zeros.z'))",
}

MAIN = """
def tick args
  return unless args.tick_count == 5
  t = Time.now
  result = %s
  ms = (Time.now - t) * 1000.0
  puts "BENCH ms=#{ms.round(1)} ok=#{!result.nil? || %s}"
end
"""


def png(width, height):
    raw = b"".join(b"\0" + bytes(((x * 3 + y) & 255, (x + y * 5) & 255, 128, 255)[c]
                                 for x in range(width) for c in range(4)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_game(folder):
    write_game(folder, "databench", "Data Bench", {})
    tiles = ",".join('{"id": %d, "x": %d, "y": %d, "kind": "grass", "solid": false, "h": %.2f}'
                     % (i, i % 640, i // 640, i * 0.25) for i in range(60000))
    with open(os.path.join(folder, "level.json"), "w") as f:
        f.write('{"name": "bench", "tiles": [%s]}' % tiles)
    items = "".join('<tile id="%d" x="%d" y="%d" kind="grass">a tile of grass %d</tile>\n'
                    % (i, i % 640, i // 640, i) for i in range(60000))
    with open(os.path.join(folder, "level.xml"), "w") as f:
        f.write("<level>\n%s</level>\n" % items)
    with open(os.path.join(folder, "big.png"), "wb") as f:
        f.write(png(1024, 1024))
    with open(os.path.join(folder, "zeros.z"), "wb") as f:
        f.write(zlib.compress(b"\0" * (10 << 20)))



def run_case(exe, data, game, expression, emulator):
    tmp = tempfile.mkdtemp(prefix="orv-databench-")
    try:
        write_game(game, "databench", "Data Bench",
                   {"app/main.rb": MAIN % (expression, "true" if expression == "nil" else "false")})
        proc, log = start_engine(exe, data, game, tmp, emulator)
        deadline = time.monotonic() + 120
        line = None
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    found = [l for l in f if "BENCH " in l]
                if found:
                    line = found[0]
                    break
            time.sleep(0.05)
        peak = status_kib(proc.pid, "VmHWM") if proc.poll() is None else None
        stop(proc)
        return line, peak
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    opts = options(__doc__)
    game = tempfile.mkdtemp(prefix="orv-databench-game-")
    try:
        make_game(game)
        print("%-26s %10s %14s %14s" % ("case", "ms", "peak MiB", "over nothing"))
        base = None
        for name, expression in CASES.items():
            line, peak = run_case(opts.exe, opts.data, game, expression, opts.emulator)
            ms = line.split("ms=")[1].split()[0] if line else "-"
            ok = "ok=true" in line if line else False
            peak_mib = peak / 1024.0 if peak else None
            if name == "nothing":
                base = peak_mib
            extra = (peak_mib - base) if peak_mib and base else None
            print("%-26s %10s %14s %14s%s" % (
                name, ms, "%.1f" % peak_mib if peak_mib else "-",
                "%.1f" % extra if extra is not None and name != "nothing" else "",
                "" if ok else "  (no result)"))
            sys.stdout.flush()
    finally:
        shutil.rmtree(game, ignore_errors=True)


if __name__ == "__main__":
    main()
