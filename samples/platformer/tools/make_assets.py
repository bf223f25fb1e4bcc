#!/usr/bin/env python3
"""Makes the platformer's art and sound: sprites/atlas.png (16 x 16 tiles in
one row) and sounds/jump.wav, coin.wav, win.wav and music.wav. Python's own
modules only; the output is the same on every machine, so the files in the
repository are exactly what this script writes.

    python3 samples/platformer/tools/make_assets.py [--out FOLDER]

--out writes into another folder (with the same sprites/ and sounds/ inside)
instead of the game's own.
"""
import math
import os
import struct
import sys
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GAME = os.path.dirname(HERE)
TILE = 16

# ---- Pictures ----------------------------------------------------------------
# Each tile is drawn from rows of characters, top row first; a key maps each
# character to a colour (RGBA). "." is transparent.
PALETTE = {
    ".": (0, 0, 0, 0),
    "k": (29, 27, 43, 255),     # outline
    "s": (255, 204, 170, 255),  # skin
    "r": (224, 60, 60, 255),    # shirt
    "b": (41, 90, 196, 255),    # trousers
    "g": (84, 176, 72, 255),    # grass
    "d": (130, 84, 50, 255),    # soil
    "D": (98, 60, 38, 255),     # dark soil
    "y": (255, 214, 64, 255),   # gold
    "Y": (200, 150, 30, 255),   # dark gold
    "w": (255, 255, 255, 255),
    "p": (170, 170, 190, 255),  # pole
    "f": (60, 200, 120, 255),   # flag
    "c": (170, 120, 80, 255),   # crate
    "C": (120, 80, 50, 255),    # crate edge
}

HERO_HEAD = [
    "................",
    "......kkkk......",
    ".....kssssk.....",
    ".....ksksks.....",
    ".....kssssk.....",
    "......kssk......",
    ".....krrrrk.....",
    "....krrrrrrk....",
    "....ksrrrrsk....",
    "....ksrrrrsk....",
    ".....kbbbbk.....",
]
HERO_LEGS = {
    "idle": [".....kb..bk.....", ".....kb..bk.....", ".....kb..bk.....", ".....kk..kk.....",
             "................"],
    "run1": ["....kb....bk....", "...kb......bk...", "...kb......bk...", "...kk......kk...",
             "................"],
    "run2": [".....kbbbbk.....", "......kbbk......", "......kbbk......", "......kkkk......",
             "................"],
    "jump": ["....kbb..bbk....", "....kb....bk....", "...kk......kk...", "................",
             "................"],
}

GROUND = ["gggggggggggggggg", "gggggggggggggggg", "dgddgdddgddgdddg"] + [
    "dddddDdddddddDdd" if i % 4 == 0 else "ddDddddddDdddddd" if i % 4 == 2 else "dddddddddddddddd"
    for i in range(13)]
CRATE = ["CCCCCCCCCCCCCCCC", "CccccccccccccccC"] + [
    "Cc" + "c" * i + "C" + "c" * (11 - i) + "cC" for i in range(12)] + [
    "CccccccccccccccC", "CCCCCCCCCCCCCCCC"]
COIN = [
    "................",
    "................",
    "......kkkk......",
    ".....kyyyyk.....",
    "....kyywyyYk....",
    "....kywyyyYk....",
    "....kywyyyYk....",
    "....kywyyyYk....",
    "....kywyyyYk....",
    "....kyyyyyYk....",
    "....kyyyyYYk....",
    ".....kYYYYk.....",
    "......kkkk......",
    "................",
    "................",
    "................",
]
FLAG = ["..pffffffff....."] * 1 + ["..pfffffffffff.."] * 5 + ["..pffffffff....."] + [
    "..p............."] * 8 + [".ppp............"]

TILES = [HERO_HEAD + HERO_LEGS[name] for name in ("idle", "run1", "run2", "jump")] + [
    GROUND, CRATE, COIN, FLAG]


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(v for p in pixels[y * width:(y + 1) * width] for v in p)
                   for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def atlas():
    width = TILE * len(TILES)
    pixels = [PALETTE["."]] * (width * TILE)
    for n, rows in enumerate(TILES):
        assert len(rows) == TILE and all(len(r) == TILE for r in rows), n
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                pixels[y * width + n * TILE + x] = PALETTE[ch]
    return png(width, TILE, pixels)


# ---- Sounds ------------------------------------------------------------------
RATE = 22050


def square(freq, t):
    return 1.0 if math.sin(2 * math.pi * freq * t) >= 0 else -1.0


def sweep(f0, f1, seconds, volume=0.3):
    out = []
    phase = 0.0
    n = int(RATE * seconds)
    for i in range(n):
        f = f0 + (f1 - f0) * i / n
        phase += f / RATE
        fade = 1.0 - i / n
        out.append((1.0 if phase % 1.0 < 0.5 else -1.0) * volume * fade)
    return out


def notes(melody, step, volume=0.2, shape=square):
    """melody: note numbers (MIDI), None for a rest, each one step long."""
    out = []
    per = int(RATE * step)
    for note in melody:
        for i in range(per):
            if note is None:
                out.append(0.0)
                continue
            f = 440.0 * 2 ** ((note - 69) / 12)
            env = min(1.0, i / 200) * max(0.0, 1.0 - i / per) ** 0.5
            out.append(shape(f, i / RATE) * volume * env)
    return out


def triangle(freq, t):
    x = (freq * t) % 1.0
    return 4 * x - 1 if x < 0.5 else 3 - 4 * x


def music():
    # Two bars of a tune over a bass line, looped by the game.
    tune = [72, 76, 79, 76, 74, 77, 81, 77, 72, 76, 79, 84, 83, 79, 74, None]
    bass = [48, None, 55, None, 50, None, 53, None, 48, None, 55, None, 55, None, 43, None]
    a = notes(tune, 0.25, 0.12)
    b = notes(bass, 0.25, 0.25, triangle)
    return [x + y for x, y in zip(a, b)]


def wav(samples):
    import io
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767))
                               for s in samples))
    return buf.getvalue()


def write(relative, data):
    out = sys.argv[sys.argv.index("--out") + 1] if "--out" in sys.argv else GAME
    path = os.path.join(out, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (relative, len(data)))


def main():
    write("sprites/atlas.png", atlas())
    write("sounds/jump.wav", wav(sweep(300, 700, 0.15)))
    write("sounds/coin.wav", wav(notes([88, 93], 0.06, 0.25)))
    write("sounds/win.wav", wav(notes([72, 76, 79, 84, 84], 0.12, 0.25)))
    write("sounds/music.wav", wav(music()))


if __name__ == "__main__":
    main()
