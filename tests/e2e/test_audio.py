"""Sound as games make it, heard through OpenAL Soft's wave writer: files of
each format, volume and position, pause, seek and loops, generated sound, bad
entries, streaming of long files, and running with no sound output at all.
The fixtures are made with sox and lame; the tests read what the engine
played from the written WAV and what the game printed from the log."""
import os
import subprocess

from orvtest import EngineTest

TONES = {"wav": 440, "ogg": 660, "mp3": 880, "w24": 550, "w48": 330}


def sox(*args):
    subprocess.run(["sox"] + [str(a) for a in args], check=True, capture_output=True)


def tone(path, seconds, freq, rate=44100, bits=16, channels=1, vol=0.5):
    sox("-n", "-r", rate, "-c", channels, "-b", bits, path, "synth", seconds, "sine", freq,
        "vol", vol)


class AudioTest(EngineTest):
    def sounds(self, game):
        folder = os.path.join(game, "sounds")
        os.makedirs(folder, exist_ok=True)
        return folder

    def run_game(self, main, files=None, make=None, timeout=60, env=None):
        game = self.game(dict({"app/main.rb": main}, **(files or {})))
        if make:
            make(self.sounds(game))
        full_env = self.wave_env()
        full_env.update(env or {})
        r = self.run_engine([game], timeout=timeout, env=full_env)
        self.assertEqual(r.status, 0, r.describe())
        self.assertNotIn("test-pads", r.stderr)
        return r

    def said(self, r, key):
        return [l.split("[Game] %s " % key, 1)[1] for l in r.log_lines()
                if "[Game] %s " % key in l]

    def assertNear(self, value, want, tolerance, msg=""):
        self.assertTrue(abs(value - want) <= tolerance,
                        "%s: %.4f is not within %.4f of %.4f" % (msg, value, tolerance, want))

    def assertTones(self, wave, wanted, msg=""):
        """The audible stretches are, in order, (frequency, seconds) with the
        frequency within 3 % and the duration within 40 ms."""
        found = wave.segments()
        described = ["%.3f-%.3f %.1f Hz" % (a, b, wave.frequency(a, b)) for a, b in found]
        self.assertEqual(len(found), len(wanted), "%s: %s" % (msg, described))
        for (a, b), (freq, seconds) in zip(found, wanted):
            self.assertNear(wave.frequency(a, b), freq, freq * 0.03, "%s frequency" % msg)
            self.assertNear(b - a, seconds, 0.04, "%s duration of %s Hz" % (msg, freq))


FILES = """
START = { 10 => [:a, "sounds/tone.wav"], 60 => [:b, "sounds/tone.ogg"],
          110 => [:c, "sounds/tone.mp3"], 160 => [:d, "sounds/tone24.wav"],
          200 => [:e, "sounds/tone48k.wav"], 240 => [:f, "sounds/tone.wav"] }

def tick args
  key, path = START[args.tick_count]
  args.audio[key] = { input: path } if key
  a = args.audio[:a]
  # The half-second sound started at tick 10 ends about tick 40: the last
  # look is a few ticks before, so dropped ticks under load never miss it.
  if [11, 25, 34].include?(args.tick_count)
    puts "A #{a[:length]} #{a[:playlength]} #{a[:playtime] > 0.0 ? 'rising' : 'start'} #{a[:cptr].class}"
  end
  puts "A-GONE #{args.audio.key?(:a)}" if args.tick_count == 55
  $zel.request_quit if args.tick_count == 290
end
"""


class FilesTest(AudioTest):
    def test_each_format_plays_at_its_pitch_and_length(self):
        def make(d):
            tone(os.path.join(d, "tone.wav"), 0.5, 440)
            tone(os.path.join(d, "tone.ogg"), 0.5, 660)
            tone(os.path.join(d, "mp3.wav"), 0.5, 880)
            subprocess.run(["lame", "--quiet", "-b", "128", os.path.join(d, "mp3.wav"),
                            os.path.join(d, "tone.mp3")], check=True)
            tone(os.path.join(d, "tone24.wav"), 0.3, 550, bits=24)
            tone(os.path.join(d, "tone48k.wav"), 0.3, 330, rate=48000)
        r = self.run_game(FILES, make=make)
        self.assertEqual(self.said(r, "A"), ["0.5 0.5 start FFI::CPtr", "0.5 0.5 rising FFI::CPtr",
                                             "0.5 0.5 rising FFI::CPtr"])
        self.assertEqual(self.said(r, "A-GONE"), ["false"])
        # lame pads its frames with about 25 ms of silence at each end.
        self.assertTones(self.played(), [(440, 0.5), (660, 0.5), (880, 0.5), (550, 0.3),
                                         (330, 0.3), (440, 0.5)])
        # One decoded buffer for both plays of the path; the 48 kHz file is
        # played, with the resampling advice in the log.
        self.assertEqual(r.log().count("Decoded the sound 'sounds/tone.wav'"), 1)
        self.assertIn("File =sounds/tone48k.wav= has a sample rate of 48000Hz", r.log())
        self.assertIn("ffmpeg -i sounds/tone48k.wav -ar 44100 sounds/output.wav", r.log())


VOLUME = """
def tick args
  case args.tick_count
  when 10 then args.audio[:full] = { input: "sounds/tone.wav" }
  when 40 then args.audio[:half] = { input: "sounds/tone.wav", gain: 0.5 }
  when 70
    args.audio.volume = 0.25
    args.audio[:quiet] = { input: "sounds/tone.wav" }
  when 100
    args.audio.volume = 1.0
    args.audio[:left] = { input: "sounds/tone.wav", x: -1.0 }
  when 140 then $zel.request_quit
  end
end
"""


class VolumeTest(AudioTest):
    def test_gain_master_volume_and_position(self):
        r = self.run_game(VOLUME, make=lambda d: tone(os.path.join(d, "tone.wav"), 0.3, 440))
        wave = self.played()
        found = wave.segments()
        self.assertEqual(len(found), 4, found)
        peaks = [max(wave.peak(a, b, 0), wave.peak(a, b, 1)) for a, b in found]
        self.assertNear(peaks[1] / peaks[0], 0.5, 0.03, "gain 0.5")
        self.assertNear(peaks[2] / peaks[0], 0.25, 0.03, "volume 0.25")
        # x -1: the left channel only.
        a, b = found[3]
        self.assertGreater(wave.peak(a, b, 0), peaks[0] * 0.5)
        self.assertLess(wave.peak(a, b, 1), peaks[0] * 0.05)


PAUSE_SEEK_LOOP = """
def tick args
  t = args.tick_count
  audio = args.audio
  # A 1 s sound paused from 0.3 s to 0.8 s into its run.
  audio[:paused] = { input: "sounds/one.wav" } if t == 10
  audio[:paused][:paused] = true if t == 28
  audio[:paused][:paused] = false if t == 58
  # From 0.8 s of a 1 s sound: 0.2 s.
  audio[:late] = { input: "sounds/one660.wav", playtime: 0.8 } if t == 150
  # Beyond the end: a plain sound stops; a looping one starts over.
  audio[:plain] = { input: "sounds/one880.wav" } if t == 200
  audio[:plain][:playtime] = 5.0 if t == 212
  audio[:over] = { input: "sounds/one550.wav", looping: true } if t == 260
  if t == 290
    puts "OVER-BEFORE #{audio[:over][:playtime] > 0.4}"
    audio[:over][:playtime] = 7.0
  end
  puts "OVER-AFTER #{audio[:over][:playtime] < 0.1} #{audio[:over][:length]}" if t == 291
  audio.delete :over if t == 300
  # A 0.2 s loop held for 1 s, then removed.
  audio[:loop] = { input: "sounds/short.wav", looping: true } if t == 360
  puts "LOOP #{audio[:loop][:playtime] < 0.2} #{audio.key?(:loop)}" if t == 400
  audio.delete :loop if t == 420
  $zel.request_quit if t == 470
end
"""


class PauseSeekLoopTest(AudioTest):
    def test_pause_seek_and_seamless_loops(self):
        def make(d):
            tone(os.path.join(d, "one.wav"), 1.0, 440)
            tone(os.path.join(d, "one660.wav"), 1.0, 660)
            tone(os.path.join(d, "one880.wav"), 1.0, 880)
            tone(os.path.join(d, "one550.wav"), 1.0, 550)
            tone(os.path.join(d, "short.wav"), 0.2, 330)
        r = self.run_game(PAUSE_SEEK_LOOP, make=make)
        self.assertEqual(self.said(r, "OVER-BEFORE"), ["true"])
        self.assertEqual(self.said(r, "OVER-AFTER"), ["true 1.0"])
        self.assertEqual(self.said(r, "LOOP"), ["true true"])
        wave = self.played()
        found = wave.segments()
        described = ["%.3f-%.3f %.0f Hz" % (a, b, wave.frequency(a, b)) for a, b in found]
        freqs = [round(wave.frequency(a, b) / 10) * 10 for a, b in found]
        # paused: 0.3 s, a pause of 0.5 s, 0.7 s; late: 0.2 s; plain: 0.2 s;
        # over: 0.5 s then again from 0 for 0.17 s; loop: 1 s with no gap.
        self.assertEqual(freqs, [440, 440, 660, 880, 550, 330], described)
        durations = [b - a for a, b in found]
        self.assertNear(durations[0] + durations[1], 1.0, 0.05, "paused total")
        self.assertNear(found[1][0] - found[0][1], 0.5, 0.05, "the pause")
        self.assertNear(durations[2], 0.2, 0.04, "seeked to 0.8")
        self.assertNear(durations[3], 0.2, 0.04, "stopped at its end")
        self.assertNear(durations[4], 0.5 + 10 / 60, 0.05, "restarted")
        self.assertNear(durations[5], 1.0, 0.05, "the loop")


# A sine at half volume, as an Array of samples, for the games below.
SINE = """
def sine freq, seconds, channels = 1, phase = 0
  n = (44100 * seconds).to_i
  Array.new(n * channels) { |i| Math.sin(2 * Math::PI * freq * (phase + i / channels) / 44100.0) * 0.5 }
end
"""

GENERATED = SINE + """
def tick args
  t = args.tick_count
  audio = args.audio
  audio[:fixed] = { input: [1, 44100, sine(500, 0.3)] } if t == 10
  puts "FIXED #{audio[:fixed][:length].round(3)}" if t == 11
  if t == 60
    chunks = 0
    audio[:stream] = { input: [1, 44100, lambda {
      chunks += 1
      chunks <= 5 ? sine(700, 0.1, 1, (chunks - 1) * 4410) : nil
    }] }
  end
  puts "STREAM #{audio.key?(:stream)}" if t == 70
  puts "STREAM-GONE #{audio.key?(:stream)}" if t == 130
  audio[:broken] = { input: [1, 44100, lambda { raise "generator boom" }] } if t == 150
  # 8821 floats: the last half frame is dropped.
  audio[:odd] = { input: [2, 44100, sine(900, 0.1, 2) + [0.5]] } if t == 180
  puts "ODD #{audio[:odd][:length].round(3)}" if t == 181
  puts "STILL TICKING" if t == 230
  $zel.request_quit if t == 240
end
"""


class GeneratedTest(AudioTest):
    def test_sample_arrays_and_generators(self):
        r = self.run_game(GENERATED)
        self.assertEqual(self.said(r, "FIXED"), ["0.3"])
        self.assertEqual(self.said(r, "STREAM"), ["true"])
        self.assertEqual(self.said(r, "STREAM-GONE"), ["false"])
        self.assertEqual(self.said(r, "ODD"), ["0.1"])
        self.assertIn("generator boom", r.log())
        self.assertIn("STILL TICKING", r.log())
        self.assertTones(self.played(), [(500, 0.3), (700, 0.5), (900, 0.1)])


ONE_SHOTS = """
def tick args
  args.outputs.sounds << "sounds/bell.oga" if args.tick_count == 10
  args.outputs.sounds << "sounds/CLICK.WAV" if args.tick_count == 60
  args.outputs.sounds << { path: "sounds/noext", gain: 1.0 } if args.tick_count == 110
  args.outputs.sounds << "sounds/notes.txt" if args.tick_count == 160
  $zel.request_quit if args.tick_count == 200
end
"""


class OneShotTest(AudioTest):
    def test_one_shot_sounds_are_known_by_content(self):
        def make(d):
            tone(os.path.join(d, "bell.ogg"), 0.3, 660)
            os.rename(os.path.join(d, "bell.ogg"), os.path.join(d, "bell.oga"))
            tone(os.path.join(d, "CLICK.WAV"), 0.3, 440)
            tone(os.path.join(d, "noext.wav"), 0.3, 550)
            os.rename(os.path.join(d, "noext.wav"), os.path.join(d, "noext"))
            with open(os.path.join(d, "notes.txt"), "w") as f:
                f.write("not a sound")
        r = self.run_game(ONE_SHOTS, make=make)
        self.assertTones(self.played(), [(660, 0.3), (440, 0.3), (550, 0.3)])
        self.assertIn("sounds/notes.txt", r.log())


CROWD = """
# 300 short silent sounds at once (more than the 256 sources OpenAL Soft
# offers), 300 more while they play, and one after they have ended.
QUIET = [1, 44100, Array.new(22050, 0.0)]

def tick args
  t = args.tick_count
  300.times { |i| args.audio["a#{i}"] = { input: QUIET } } if t == 5
  puts "KEPT #{args.audio.length}" if t == 6
  300.times { |i| args.audio["b#{i}"] = { input: QUIET } } if t == 8
  args.audio[:late] = { input: QUIET } if t == 60
  puts "LATE #{args.audio.key?(:late)}" if t == 61
  $zel.request_quit if t == 70
end
"""


class CrowdTest(AudioTest):
    def test_running_out_of_sources_is_said_once(self):
        r = self.run_game(CROWD)
        kept = int(self.said(r, "KEPT")[0])
        self.assertLess(kept, 300)
        self.assertGreater(kept, 200)
        self.assertEqual(self.said(r, "LATE"), ["true"])
        lines = [l for l in r.log_lines() if "sound sources are in use" in l]
        self.assertEqual(len(lines), 1, "\n".join(lines))
        self.assertIn("All %d sound sources are in use" % kept, lines[0])


POISON = SINE + """
def tick args
  t = args.tick_count
  audio = args.audio
  bad = [Float::NAN, Float::INFINITY, -Float::INFINITY, 1e30, -1e30]
  audio[:array] = { input: [1, 44100, bad * 20] } if t == 10
  audio[:generated] = { input: [1, 44100, lambda { bad * 50 }] } if t == 12
  audio[:file] = { input: "sounds/nan.wav" } if t == 14
  audio.delete(:generated) if t == 20
  audio[:good] = { input: [1, 44100, sine(600, 0.5)] } if t == 120
  $zel.request_quit if t == 200
end
"""


def float_wav(path, samples):
    """A mono 44100 Hz WAV of 32-bit float samples, NaN and infinities allowed."""
    import struct
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, 44100, 44100 * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
        struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class PoisonTest(AudioTest):
    def test_a_bad_sample_never_silences_later_sound(self):
        # NaN, infinities and huge values from an Array, a generator and a
        # float WAV, then a plain tone two seconds later that must be heard.
        def make(folder):
            nan = float("nan")
            float_wav(os.path.join(folder, "nan.wav"), [nan, float("inf"), 1e30, 0.25] * 2000)
        self.run_game(POISON, make=make)
        wave = self.played()
        # The tone starts at tick 120, two seconds in; the bad sounds' clipped
        # values end long before.
        late = [(a, b) for a, b in wave.segments() if a > 1.5]
        self.assertEqual(len(late), 1, wave.segments())
        a, b = late[0]
        self.assertNear(b - a, 0.5, 0.04, "the tone's length")
        self.assertNear(wave.frequency(a, b), 600, 18, "the tone's pitch")


BAD = """
def tick args
  t = args.tick_count
  audio = args.audio
  if t == 10 || t == 40
    audio[:missing] = { input: "sounds/missing.wav" }
    audio[:text] = { input: "sounds/notes.txt" }
    audio[:three] = { input: "sounds/three.wav" }
    audio[:number] = 5
    audio[:no_input] = { gain: 1.0 }
    audio[:rate0] = { input: [1, 0, [0.5] * 100] }
    audio[:channels3] = { input: [3, 44100, [0.5] * 300] }
    audio[:nothing] = { input: [1, 44100] }
    audio[:negative] = { input: "sounds/tone.wav", gain: -1 }
    audio[:orig] = { input: "sounds/tone.wav", x: 1.0 }
  end
  if t == 11 || t == 41
    puts "LEFT #{audio.keys.sort.inspect}"
    audio[:copy] = audio[:orig].dup
  end
  if t == 13
    puts "COPY #{audio[:copy][:cptr].equal?(audio[:orig][:cptr])} #{audio[:copy][:length]}"
  end
  $zel.request_quit if t == 80
end
"""


class BadInputTest(AudioTest):
    def test_entries_that_cannot_play(self):
        def make(d):
            with open(os.path.join(d, "notes.txt"), "w") as f:
                f.write("not a sound at all\n" * 50)
            tone(os.path.join(d, "three.wav"), 0.2, 440, channels=3)
            tone(os.path.join(d, "tone.wav"), 1.0, 440)
        r = self.run_game(BAD, make=make)
        self.assertEqual(self.said(r, "LEFT"), ["[:negative, :orig]", "[:copy, :negative, :orig]"])
        self.assertEqual(self.said(r, "COPY"), ["false 1.0"])
        log = r.log()
        for line in ["Couldn't play the sound 'sounds/missing.wav': there is no such file.",
                     "Couldn't play the sound 'sounds/notes.txt': it is not a WAV, Ogg Vorbis "
                     "or MP3 file that can be decoded.",
                     "Couldn't play the sound 'sounds/three.wav': it has more than two channels."]:
            self.assertEqual(log.count(line), 1, line)
        # gain -1 is silence, not full volume: only the right-hand sounds
        # (orig and its copy at x 1) are heard.
        wave = self.played()
        self.assertEqual(wave.segments(channel=0, threshold=0.02), [])
        self.assertTrue(wave.segments(channel=1))


STREAMING = """
def tick args
  t = args.tick_count
  audio = args.audio
  # 8 s: 400 Hz for 4 s, then 800 Hz. From 6 s, looping: 800 Hz for 2 s,
  # then 400 Hz again from the start.
  audio[:music] = { input: "sounds/long.ogg", playtime: 6.0, looping: true } if t == 10
  puts "MUSIC #{audio[:music][:length].round(2)}" if t == 11
  puts "WRAPPED #{audio[:music][:playtime] < 1.0}" if t == 160
  audio.delete :music if t == 190
  # The MP3 of the same, seeked while it plays.
  audio[:mp3] = { input: "sounds/long.mp3" } if t == 230
  audio[:mp3][:playtime] = 7.5 if t == 260
  puts "MP3-GONE #{audio.key?(:mp3)}" if t == 320
  # A large WAV is read by a worker: its length arrives a little later, and
  # it starts where the entry asked.
  audio[:big] = { input: "sounds/big.wav", playtime: 2.0 } if t == 340
  puts "BIG #{audio[:big][:length]} #{audio[:big][:playtime] >= 2.0}" if t == 350
  $zel.request_quit if t == 430
end
"""


class StreamingTest(AudioTest):
    def test_long_files_stream_seek_and_loop(self):
        def make(d):
            low, high = os.path.join(d, "low.wav"), os.path.join(d, "high.wav")
            tone(low, 4.0, 400)
            tone(high, 4.0, 800)
            sox(low, high, os.path.join(d, "long.wav"))
            sox(os.path.join(d, "long.wav"), os.path.join(d, "long.ogg"))
            subprocess.run(["lame", "--quiet", "-b", "96", os.path.join(d, "long.wav"),
                            os.path.join(d, "long.mp3")], check=True)
            for name in ("low.wav", "high.wav", "long.wav"):
                os.unlink(os.path.join(d, name))
            tone(os.path.join(d, "big.wav"), 3.0, 500, channels=2)
        r = self.run_game(STREAMING, make=make)
        self.assertEqual(self.said(r, "MUSIC"), ["8.0"])
        self.assertEqual(self.said(r, "WRAPPED"), ["true"])
        self.assertEqual(self.said(r, "MP3-GONE"), ["false"])
        self.assertEqual(self.said(r, "BIG"), ["3.0 true"])
        self.assertIn("Decoded the sound 'sounds/long.ogg' (Ogg Vorbis, 1 channel, 44100 Hz, "
                      "8.000 s, streamed)", r.log())
        self.assertIn("'sounds/long.mp3' (MP3, 1 channel, 44100 Hz", r.log())
        wave = self.played()
        found = wave.segments()
        self.assertEqual(len(found), 3, found)
        (a, b), (c, d), (e, f) = found
        # The Ogg: 2 s of 800 Hz, then 400 Hz until removed, with no gap.
        self.assertNear(wave.frequency(a + 0.1, a + 1.9), 800, 24, "after the seek")
        self.assertNear(wave.frequency(a + 2.1, b - 0.1), 400, 12, "after the wrap")
        self.assertNear(b - a, 3.0, 0.06, "the looping stream")
        # The MP3: 0.5 s of 400 Hz, then from 7.5 s 0.5 s of 800 Hz.
        self.assertNear(wave.frequency(c + 0.05, c + 0.45), 400, 12, "the MP3's start")
        self.assertNear(wave.frequency(d - 0.45, d - 0.05), 800, 24, "the MP3 after its seek")
        self.assertNear(d - c, 1.0, 0.08, "the MP3")
        # The large WAV from 2 s of 3 s.
        self.assertNear(wave.frequency(e, f), 500, 15, "the large WAV")
        self.assertNear(f - e, 1.0, 0.05, "the large WAV from 2 s")


SILENT = """
def tick args
  args.audio[:a] = { input: "sounds/tone.wav" } if args.tick_count == 5
  puts "A #{args.audio[:a][:playtime] > 0.1}" if args.tick_count == 20
  puts "A-GONE #{args.audio.key?(:a)}" if args.tick_count == 50
  $zel.request_quit if args.tick_count == 55
end
"""


class NoSoundOutputTest(AudioTest):
    def test_without_sound_output_entries_still_advance_and_end(self):
        game = self.game({"app/main.rb": SILENT})
        tone(os.path.join(self.sounds(game), "tone.wav"), 0.5, 440)
        r = self.run_engine([game], timeout=60, env={"ALSOFT_DRIVERS": None,
                                                      "ALSOFT_CONF": None})
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Couldn't open an audio device; the game runs silent.", r.log())
        self.assertEqual(self.said(r, "A"), ["true"])
        self.assertEqual(self.said(r, "A-GONE"), ["false"])
