"""Runs the real engine executable on small games, headless, and collects what
it leaves behind: exit status, standard output and error, the log file and the
files written into its write directory.

Every run gets a fresh install folder (the executable, hard-linked or copied,
with the engine data files beside it) and a fresh HOME, so runs never share a
write directory and can go in parallel.
"""
import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

EXE = os.environ.get("ORV_EXE", "")
DATA = os.environ.get("ORV_ENGINE_DATA", "")
# The program that runs an engine built for another machine (a cross build runs
# under the user-mode emulator), with its switches; empty for a native build.
EMULATOR = shlex.split(os.environ.get("ORV_EMULATOR", ""))
GAMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "games")
# Sanitizer builds run many times slower: they check what a run does, not how
# fast; tests skip their timing figures there.
SANITIZED = os.environ.get("ORV_BUILD_TYPE", "").lower() in ("asan", "tsan")



def read_back(f):
    """Everything written to a temporary file, which is then closed."""
    f.seek(0)
    data = f.read()
    f.close()
    return data

class Result:
    def __init__(self, status, stdout, stderr, install, home, gameid):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.install = install
        self.home = home
        self.gameid = gameid

    def file(self, relative, base=None):
        path = os.path.join(base or self.install, relative)
        if not os.path.exists(path):
            return None
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def log(self, base=None):
        """The log file in the write directory (the install folder in development)."""
        return self.file(os.path.join("logs", self.gameid + ".log"), base)

    def log_lines(self, base=None):
        text = self.log(base)
        return text.splitlines() if text is not None else []

    def describe(self):
        return "status %s\n--- stdout\n%s\n--- stderr\n%s\n--- log\n%s" % (
            self.status, self.stdout[-4000:], self.stderr[-4000:], (self.log() or "")[-4000:])


def write_game(root, files):
    """Creates a game folder from {relative path: text or bytes}."""
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content)
    return root



def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def metadata(gameid="e2egame", **extra):
    lines = ["devid=e2edev", "devtitle=E2E Dev", "gameid=%s" % gameid,
             "gametitle=E2E Game", "version=1.0"]
    lines += ["%s=%s" % kv for kv in extra.items()]
    return "\n".join(lines) + "\n"


def zip_folder(folder, zip_path):
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(dirpath, name)
                z.write(full, os.path.relpath(full, folder))


class Install:
    """A fresh folder holding the executable and the engine data files."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "install")
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "orvane")
        try:
            os.link(EXE, self.exe)
        except OSError:
            shutil.copy2(EXE, self.exe)
        for name in os.listdir(DATA):
            shutil.copy2(os.path.join(DATA, name), self.dir)

    def append_archive(self, zip_path):
        """Replaces the executable by a copy with the archive appended."""
        os.unlink(self.exe)
        with open(self.exe, "wb") as out, open(EXE, "rb") as exe, open(zip_path, "rb") as z:
            shutil.copyfileobj(exe, out)
            shutil.copyfileobj(z, out)
        os.chmod(self.exe, 0o755)


class EngineTest(unittest.TestCase):
    """Base class: self.tmp is a fresh folder per test."""

    def setUp(self):
        if not EXE or not os.path.exists(EXE):
            self.fail("ORV_EXE does not name the built engine")
        self.tmp = tempfile.mkdtemp(prefix="orv-e2e-", dir=os.environ.get("ORV_TEST_TMPDIR"))
        self.install = Install(self.tmp)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "share"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def game(self, files=None, name="game", template=None):
        """A game folder under tmp, from a template in games/ and/or files."""
        root = os.path.join(self.tmp, name)
        if template:
            shutil.copytree(os.path.join(GAMES, template), root)
        else:
            os.makedirs(root, exist_ok=True)
        files = dict(files or {})
        if not os.path.exists(os.path.join(root, "metadata", "game_metadata.txt")):
            files.setdefault("metadata/game_metadata.txt", metadata())
        if not os.path.exists(os.path.join(root, "app", "main.rb")):
            files.setdefault("app/main.rb", "def tick args\nend\n")
        return write_game(root, files)

    def run_engine(self, args, stop_after=None, timeout=30, display=None, video="dummy",
                   env=None, cwd=None, exe=None, gameid="e2egame", signal_to_send=signal.SIGTERM,
                   stop_when=None):
        """Runs the engine. stop_after: seconds until signal_to_send (SIGTERM arrives
        as a platform quit event). stop_when: a callable on the install folder,
        polled every 50 ms, that sends the signal once it returns true."""
        e = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "share"),
            "SDL_VIDEODRIVER": video,
            "SDL_AUDIODRIVER": "dummy",
            "ALSOFT_DRIVERS": "null",
            # Under AddressSanitizer the engine's memory errors fail a run; leaks
            # are the unit tests' business (they count every allocation), since
            # the platform libraries (D-Bus, SDL's video back ends) keep blocks
            # until exit and a fatal start-up exit leaves everything allocated.
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
            "TSAN_OPTIONS": os.environ.get("TSAN_OPTIONS", ""),
        }
        if display:
            e["DISPLAY"] = display
        if env:
            e.update(env)
        e = {k: v for k, v in e.items() if v is not None}  # None removes a variable
        cmd = ([exe] if exe else EMULATOR + [self.install.exe]) + list(args)
        # A session of its own: a run that must be killed takes its children
        # (xvfb-run's server and the engine under it) along.
        # Output goes to files, not pipes: nobody reads a pipe while the run
        # lasts, and an engine that logs more than a pipe holds would block.
        out_file = tempfile.TemporaryFile()
        err_file = tempfile.TemporaryFile()
        proc = subprocess.Popen(cmd, stdout=out_file, stderr=err_file,
                                env=e, cwd=cwd or self.tmp, start_new_session=True)
        deadline = time.monotonic() + timeout
        signalled = False
        start = time.monotonic()
        while proc.poll() is None and time.monotonic() < deadline:
            due = stop_after is not None and time.monotonic() - start >= stop_after
            if stop_when is not None and not due:
                try:
                    due = bool(stop_when(self.install.dir))
                except OSError:
                    due = False
            if due and not signalled:
                proc.send_signal(signal_to_send)
                signalled = True
            time.sleep(0.05)
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                proc.kill()
            proc.wait()
            err = read_back(err_file)
            # The log says how far the run got: a stall, or only slowness.
            log = Result(None, "", "", self.install.dir, self.home, gameid).log() or ""
            self.fail("engine did not exit within %ss\n--- stderr\n%s\n--- log\n%s" % (
                timeout, err.decode("utf-8", "replace")[-4000:], log[-4000:]))
        out, err = read_back(out_file), read_back(err_file)
        return Result(proc.returncode, out.decode("utf-8", "replace"),
                      err.decode("utf-8", "replace"), self.install.dir, self.home, gameid)

    def pads_env(self, script, gameid="e2egame"):
        """Environment that preloads the test device (tests/support/test_pads.cpp)
        into the engine with this script; the device writes pads.done into tmp
        when the script has ended."""
        preload = os.environ.get("ORV_TEST_PRELOAD", "")
        if not preload:
            self.fail("ORV_TEST_PRELOAD does not name the test device library")
        path = os.path.join(self.tmp, "pads.txt")
        with open(path, "w") as f:
            f.write(script)
        self.pads_done = os.path.join(self.tmp, "pads.done")
        if os.path.exists(self.pads_done):
            os.unlink(self.pads_done)
        # The dummy video driver's window never has keyboard focus, and SDL
        # drops joystick events of an application without focus.
        return {"LD_PRELOAD": preload, "ORV_TEST_PADS": path,
                "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS": "1",
                "ORV_TEST_PADS_LOG": os.path.join(self.install.dir, "logs", gameid + ".log"),
                "ORV_TEST_PADS_DONE": self.pads_done}

    def wave_env(self):
        """Environment in which OpenAL Soft writes what it plays into
        self.wave_path (44100 Hz stereo floats, in real time) instead of a
        sound card."""
        self.wave_path = os.path.join(self.tmp, "played.wav")
        conf = os.path.join(self.tmp, "alsoft.conf")
        with open(conf, "w") as f:
            f.write("[general]\ndrivers=wave\n[wave]\nfile=%s\n" % self.wave_path)
        return {"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": None}

    def played(self):
        """What the engine played (see wave_env)."""
        if not os.path.exists(self.wave_path):
            self.fail("the engine wrote no sound to " + self.wave_path)
        return read_wave(self.wave_path)

    def assertInOrder(self, lines, wanted, msg=None):
        """Each wanted text is contained in some line, in this order."""
        pos = 0
        for text in wanted:
            while pos < len(lines) and text not in lines[pos]:
                pos += 1
            if pos == len(lines):
                self.fail("%r not found in order\n%s" % (text, msg or "\n".join(lines)))
            pos += 1


# ---- Rendered runs -------------------------------------------------------------
# Pixel tests run the engine under a virtual X server with SDL's software
# renderer, which draws the same pixels on every machine.

def read_png(path):
    """Decodes an 8-bit, non-interlaced PNG (RGB or RGBA, as the engine and
    ImageMagick write them) into a PngImage."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (2, 6):
                raise ValueError("unsupported PNG layout in %s" % path)
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return PngImage(width, height, channels, rows)


class PngImage:
    def __init__(self, width, height, channels, rows):
        self.width, self.height, self.channels, self.rows = width, height, channels, rows

    def px(self, x, y):
        """(r, g, b, a) at column x, row y counted from the top."""
        row, c = self.rows[y], self.channels
        p = row[x * c:(x + 1) * c]
        return tuple(p) if c == 4 else tuple(p) + (255,)

    def at(self, x, y):
        """(r, g, b, a) at game point (x, y): y counts upwards from the bottom."""
        return self.px(x, self.height - 1 - y)


def rendered_env(extra=None):
    """Environment of a run under Xvfb with the software renderer."""
    env = {"SDL_VIDEODRIVER": "x11", "SDL_RENDER_DRIVER": "software"}
    env.update(extra or {})
    return env


class RenderedTest(EngineTest):
    """Runs games under xvfb-run. The game must quit by itself (a SIGTERM would
    reach xvfb-run, not the engine); `script` is shell run beside the engine
    while it runs (for xdotool and import), with $ENGINE_PID set."""

    screen = "1920x1080x24"

    def run_rendered(self, game, args=(), script=None, timeout=60, env=None):
        """LD_PRELOAD in env reaches the engine only, not the X server."""
        env = dict(env or {})
        preload = env.pop("LD_PRELOAD", None)
        inner = os.path.join(self.tmp, "run.sh")
        with open(inner, "w") as f:
            f.write("#!/bin/sh\n")
            if preload:
                f.write('LD_PRELOAD="%s" "$@" &\nENGINE_PID=$!\n' % preload)
            else:
                f.write('"$@" &\nENGINE_PID=$!\n')
            if script:
                f.write(script + "\n")
            f.write("wait $ENGINE_PID\nexit $?\n")
        os.chmod(inner, 0o755)
        cmd_args = ["-a", "-s", "-screen 0 %s" % self.screen, inner] + EMULATOR
        cmd_args += [self.install.exe, game]
        cmd_args += list(args)
        return self.run_engine(cmd_args, exe="xvfb-run", video="x11", timeout=timeout,
                               env=rendered_env(env), display=None)


def png_bytes(width, height, pixels):
    """An 8-bit RGBA PNG of width x height (r, g, b, a) tuples, rows top first."""
    import struct
    import zlib
    raw = b"".join(b"\x00" + bytes(v for p in pixels[y * width:(y + 1) * width] for v in p)
                   for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# What a game prints when the engine lacks the glue that pixel tests need:
# the FFI::Draw natives in the interpreter, the screen pass among the passes,
# the packing of output collections and the framework's screenshot writer.
CAPABILITY_PROBE = """
def __render_capabilities__ args
  missing = []
  missing << "FFI::Draw natives" unless $zel.ffi_draw.respond_to?(:draw_solid)
  missing << "screenshot writer" unless $zel.respond_to?(:draw_screenshots)
  missing << "screen pass" unless $zel.passes.any? { |p| p.equal?(args.outputs) }
  puts "RENDER-CAPABILITIES missing: #{missing.join(', ')}" unless missing.empty?
end
"""


# ---- Sound written by OpenAL Soft's wave writer ------------------------------------


class Wave:
    """Samples of a WAV file as floats per channel, with helpers to find where
    sound is and what it is."""

    def __init__(self, rate, channels):
        self.rate = rate
        self.channels = channels

    def seconds(self):
        return len(self.channels[0]) / self.rate

    def segments(self, threshold=0.01, window_s=0.005, channel=None):
        """(start, end) seconds of the stretches where some sample of a
        window_s window exceeds threshold (any channel unless one is given)."""
        window = max(1, int(self.rate * window_s))
        chans = self.channels if channel is None else [self.channels[channel]]
        n = len(chans[0])
        found = []
        start = None
        for i in range(0, n, window):
            loud = any(abs(v) > threshold for c in chans for v in c[i:i + window])
            t = i / self.rate
            if loud and start is None:
                start = t
            elif not loud and start is not None:
                found.append((start, t))
                start = None
        if start is not None:
            found.append((start, n / self.rate))
        return found

    def frequency(self, start, end, channel=0):
        """Frequency in Hz from the rising zero crossings between two times."""
        c = self.channels[channel]
        a, b = int(start * self.rate), int(end * self.rate)
        crossings = [i for i in range(a + 1, b) if c[i - 1] < 0.0 <= c[i]]
        if len(crossings) < 2:
            return 0.0
        return (len(crossings) - 1) * self.rate / (crossings[-1] - crossings[0])

    def peak(self, start, end, channel=0):
        c = self.channels[channel]
        return max((abs(v) for v in c[int(start * self.rate):int(end * self.rate)]), default=0.0)


def read_wave(path):
    """A WAV file of 16-bit integers or 32-bit floats; a data chunk whose size
    was never written (0xFFFFFFFF, the writer was killed) runs to the end."""
    import array
    import struct
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file: " + path)
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", data[body:body + 8])
            bits = struct.unpack("<H", data[body + 14:body + 16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", data[body + 24:body + 26])[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            end = len(data) if size == 0xFFFFFFFF or body + size > len(data) else body + size
            tag, channels, rate, bits = fmt
            raw = data[body:end]
            if tag == 3 and bits == 32:
                samples = array.array("f")
            elif tag == 1 and bits == 16:
                samples = array.array("h")
            else:
                raise ValueError("unexpected WAV format %r" % (fmt,))
            raw = raw[:len(raw) - len(raw) % (samples.itemsize * channels)]
            samples.frombytes(raw)
            scale = 1.0 if tag == 3 else 1.0 / 32768.0
            return Wave(rate, [[v * scale for v in samples[c::channels]]
                               for c in range(channels)])
        pos = body + size + (size & 1)
    raise ValueError("no data in " + path)
