"""Figures for web requests through the real executable, against Python
servers on 127.0.0.1: the first request's cost on the tick (opening libcurl
and starting the network thread), the first HTTPS request (its longest
curl_multi_perform, which runs on the network thread, and the longest tick
meanwhile), the longest tick while ten 10 MB downloads run in parallel, and
the Ruby cost of one body chunk in the listener.

    python3 bench/http/http_bench.py --exe build/release/engine/process/orvane
"""
import functools
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import options, start_engine, stop, write_game  # noqa: E402

MAIN = """
class Timed < Zel::Runtime::HTTPCallbacks
  def http_response_data chunk
    t = $zel.ffi_misc.monotonic_seconds
    result = super
    $chunk_time += $zel.ffi_misc.monotonic_seconds - t
    $chunks += 1
    result
  end
end

def now
  $zel.ffi_misc.monotonic_seconds
end

def start_timed url
  listener = Timed.new
  r = $zel.ffi_misc.http_get listener, url, nil
  r[:cancel] = false
  r[:response_headers] = {}
  r[:response_data] = ""
  listener.request = r
  r
end

def tick args
  t = now
  dt = $last ? (t - $last) * 1000 : 0
  $last = t
  $phase ||= :idle
  $chunk_time ||= 0.0
  $chunks ||= 0
  case $phase
  when :idle
    $idle_max = [$idle_max || 0, dt].max if args.tick_count > 10
    if args.tick_count == 120
      s = now
      $first = $zel.http_get "HTTP_BASE/small"
      puts "BENCH-FIRST #{((now - s) * 1000).round(2)}"
      $phase = :first
    end
  when :first
    if $first[:complete]
      $https = $zel.http_get "HTTPS_BASE/small"
      $phase = :https
      $https_max = 0
    end
  when :https
    $https_max = [$https_max, dt].max
    if $https[:complete]
      puts "BENCH-HTTPS code=#{$https[:http_response_code]} longest_tick_ms=#{$https_max.round(2)} idle_tick_ms=#{$idle_max.round(2)}"
      $downloads = Array.new(10) { start_timed "HTTP_BASE/big" }
      $phase = :downloads
      $dl_max = 0
      $dl_start = now
    end
  when :downloads
    $dl_max = [$dl_max, dt].max
    if $downloads.all? { |r| r[:complete] }
      total = $downloads.map { |r| r[:response_read] }.inject(:+)
      puts "BENCH-DOWNLOADS bytes=#{total} seconds=#{(now - $dl_start).round(2)} longest_tick_ms=#{$dl_max.round(2)} chunks=#{$chunks} us_per_chunk=#{($chunk_time * 1e6 / [$chunks, 1].max).round(2)}"
      $zel.request_quit
    end
  end
end
"""


def main():
    opts = options(__doc__)
    tmp = tempfile.mkdtemp(prefix="orv-httpbench-")
    servers = []
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        with open(os.path.join(www, "small"), "wb") as f:
            f.write(b"x" * 1000)
        with open(os.path.join(www, "big"), "wb") as f:
            f.write(os.urandom(10 << 20))
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=www)
        handler.log_message = lambda *a: None
        plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        for s in (plain, secure):
            threading.Thread(target=s.serve_forever, daemon=True).start()
            servers.append(s)
        game = os.path.join(tmp, "game")
        main = MAIN.replace("HTTP_BASE", "http://127.0.0.1:%d" % plain.server_address[1]) \
                   .replace("HTTPS_BASE", "https://127.0.0.1:%d" % secure.server_address[1])
        write_game(game, "httpbench", "HTTP Bench",
                   {"app/main.rb": main,
                    "metadata/cvars.txt": "http.ca_file=%s\nlog.level=debug\n" % cert})
        proc, log_path = start_engine(opts.exe, opts.data, game, tmp, opts.emulator)
        try:
            proc.wait(180)
        except subprocess.TimeoutExpired:
            stop(proc)
        with open(log_path, errors="replace") as f:
            log = f.read()
        for line in log.splitlines():
            if "BENCH-" in line:
                print(line.split("BENCH-", 1)[1])
        performs = [float(m) for m in re.findall(r"curl_multi_perform took ([0-9.]+) ms", log)]
        print("longest curl_multi_perform on the network thread: %s ms"
              % (max(performs) if performs else "under 20"))
        sys.stdout.flush()
    finally:
        for s in servers:
            s.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
