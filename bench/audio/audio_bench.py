"""Figures for sound through the real executable (OpenAL Soft's null output):
the cost of starting a 3-minute Ogg and a 3-minute MP3 (streamed) against a
reconciliation with nothing new, the cost of one reconciliation with 0, 16
and 64 playing entries, and the resident memory before and after ten
3-minute tracks start.

    python3 bench/audio/audio_bench.py --exe build/release/engine/process/orvane
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, status_kib, stop, write_game  # noqa: E402

MAIN = """
def sync_ms audio, times
  t = Time.now
  times.times { audio.sync! }
  (Time.now - t) * 1000.0 / times
end

def tick args
  t = args.tick_count
  audio = args.audio
  if t == 10
    idle = sync_ms(audio, 50)
    # A long file is read and measured by a worker: the reconciliation that
    # starts the entry only queues that, and a later one (whichever comes
    # after the worker is done) opens the stream and queues its first
    # buffers. Both are timed; a second start finds the file in the cache.
    starts = %w[ogg ogg-again mp3 mp3-again].map do |name|
      kind = name.split("-").first
      s = Time.now
      audio[kind.to_sym] = { input: "sounds/long.#{kind}" }
      audio.sync!
      first = (Time.now - s) * 1000.0
      later = 0.0
      500.times do
        break if audio[kind.to_sym][:length]
        sleep 0.0002
        s = Time.now
        audio.sync!
        later = [later, (Time.now - s) * 1000.0].max
      end
      audio.delete kind.to_sym
      audio.sync!
      "#{name}=#{first.round(3)}+#{later.round(3)}"
    end
    puts "BENCH-START idle=#{idle.round(3)} #{starts.join(' ')}"
  end
  if t == 20
    costs = [0, 16, 64].map do |n|
      audio.clear
      n.times { |i| audio["e#{i}"] = { input: "sounds/short.wav", looping: true } }
      audio.sync!
      "#{n}=#{sync_ms(audio, 200).round(4)}"
    end
    audio.clear
    puts "BENCH-RECONCILE #{costs.join(' ')}"
  end
  puts "BENCH-MEM-BEFORE" if t == 40
  if t == 100
    10.times { |i| audio["track#{i}"] = { input: "sounds/track#{i}.#{i.even? ? 'ogg' : 'mp3'}", looping: true } }
  end
  puts "BENCH-MEM-AFTER #{audio.keys.size}" if t == 160
end
"""


def sox(*args):
    subprocess.run(["sox"] + [str(a) for a in args], check=True, capture_output=True)


def make_game(folder):
    sounds = os.path.join(folder, "sounds")
    write_game(folder, "audiobench", "Audio Bench", {"app/main.rb": MAIN})
    os.makedirs(sounds)
    wav = os.path.join(folder, "long.wav")
    # Three minutes of a stereo chord that changes every second.
    sox("-n", "-r", 44100, "-c", 2, "-b", 16, wav, "synth", 180, "sine", "220-880", "sine",
        "330-660", "vol", 0.4)
    sox(wav, os.path.join(sounds, "long.ogg"))
    subprocess.run(["lame", "--quiet", "-b", "160", wav, os.path.join(sounds, "long.mp3")],
                   check=True)
    os.unlink(wav)
    sox("-n", "-r", 44100, "-c", 1, "-b", 16, os.path.join(sounds, "short.wav"), "synth", 0.5,
        "sine", 440)
    for i in range(10):
        kind = "ogg" if i % 2 == 0 else "mp3"
        shutil.copy2(os.path.join(sounds, "long." + kind),
                     os.path.join(sounds, "track%d.%s" % (i, kind)))


def run(exe, data, game, emulator):
    tmp = tempfile.mkdtemp(prefix="orv-audiobench-")
    results = {}
    try:
        proc, log = start_engine(exe, data, game, tmp, emulator)
        deadline = time.monotonic() + 180
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    lines = [l.strip() for l in f if "BENCH-" in l]
                for l in lines:
                    key = l.split("BENCH-", 1)[1].split()[0]
                    if key not in results:
                        results[key] = (l.split("BENCH-", 1)[1], status_kib(proc.pid, "VmRSS"))
                if "MEM-AFTER" in results:
                    break
            time.sleep(0.05)
        stop(proc)
        return results
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    opts = options(__doc__)
    game = tempfile.mkdtemp(prefix="orv-audiobench-game-")
    try:
        make_game(game)
        results = run(opts.exe, opts.data, game, opts.emulator)
        for key in ("START", "RECONCILE"):
            print("%-10s %s (ms)" % (key.lower(), results.get(key, ("-",))[0]))
        before = results.get("MEM-BEFORE", (None, None))[1]
        after = results.get("MEM-AFTER", (None, None))[1]
        if before and after:
            print("memory     %.1f MiB before, %.1f MiB with ten 3-minute tracks (+%.1f)"
                  % (before / 1024.0, after / 1024.0, (after - before) / 1024.0))
        sys.stdout.flush()
    finally:
        shutil.rmtree(game, ignore_errors=True)


if __name__ == "__main__":
    main()
