"""What the small benchmark scripts (bench/*/…_bench.py) share: their options, a
game folder, an install of the engine beside it, one engine run with the dummy
video driver and OpenAL's null output, and a free port."""
import argparse
import os
import shutil
import signal
import socket
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "engine", "data")


def options(doc, *extra):
    """The options every small benchmark takes (--exe, --data, --emulator),
    then the script's own: each extra item is (args, kwargs) for add_argument.
    Answers the parsed options, the emulator split into its words."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("--exe", required=True)
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--emulator", default="", help="e.g. 'qemu-arm-static -cpu cortex-a7'")
    for args, kwargs in extra:
        ap.add_argument(*args, **kwargs)
    opts = ap.parse_args()
    opts.emulator = opts.emulator.split()
    return opts


def write_game(folder, gameid, title, files):
    """A game folder with its metadata and files ({relative path: text})."""
    os.makedirs(os.path.join(folder, "metadata"), exist_ok=True)
    with open(os.path.join(folder, "metadata", "game_metadata.txt"), "w") as f:
        f.write("devid=bench\ndevtitle=Bench\ngameid=%s\ngametitle=%s\nversion=1.0\n"
                % (gameid, title))
    for rel, text in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def start_engine(exe, data, game, tmp, emulator=(), env=None, args=()):
    """Copies the engine and its data into tmp/install and starts it on the
    game (and args); answers the process and the log file of the game id."""
    install = os.path.join(tmp, "install")
    os.makedirs(install)
    shutil.copy2(exe, install)
    for name in os.listdir(data):
        shutil.copy2(os.path.join(data, name), install)
    e = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
             HOME=tmp)
    e.update(env or {})
    proc = subprocess.Popen(list(emulator) + [os.path.join(install, "orvane"), game] + list(args), env=e,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(game, "metadata", "game_metadata.txt")) as f:
        gameid = [l.split("=", 1)[1].strip() for l in f if l.startswith("gameid=")][0]
    return proc, os.path.join(install, "logs", gameid + ".log")


def stop(proc, grace=10):
    """SIGTERM, then SIGKILL after grace seconds."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def status_kib(pid, field):
    """A KiB figure of /proc/<pid>/status ("VmRSS", "VmHWM" …), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
