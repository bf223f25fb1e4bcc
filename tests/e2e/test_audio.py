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
  if [11, 25, 40].include?(args.tick_count)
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
