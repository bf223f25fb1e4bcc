"""Figures for the embedded web server through the real executable: request
latency (median and p99) for 1 and 20 concurrent clients, a 500 KiB upload,
and the input stage of the tick (which steps the server; ORV_TIMING) with 0
and 64 idle connections.

    python3 bench/httpserver/httpserver_bench.py --exe build/release/engine/process/orvane
"""
import os
import re
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import free_port, options, start_engine, stop, write_game  # noqa: E402

MAIN = """
def tick args
  puts "READY" if args.tick_count == 3
  args.inputs.http_requests.each do |req|
    req.respond 200, "got #{req.raw_body.bytesize}", { "Content-Type" => "text/plain" }
  end
end
"""


def request(port, body=b""):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    head = b"POST /b HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) if body else \
        b"GET /b HTTP/1.0\r\n\r\n"
    s.sendall(head + body)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return time.monotonic() - start, data


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def input_stage(log_path, after):
    """Mean input-stage ms of the timing lines logged after a point."""
    with open(log_path, errors="replace") as f:
        text = f.read()[after:]
    found = [float(m) for m in re.findall(r"busy [\d.]+ ms \(max [\d.]+\): input ([\d.]+)", text)]
    return statistics.mean(found[-3:]) if found else None, len(open(log_path, errors="replace").read())


def main():
    opts = options(__doc__)
    tmp = tempfile.mkdtemp(prefix="orv-serverbench-")
    try:
        port = free_port()
        game = os.path.join(tmp, "game")
        write_game(game, "serverbench", "Server Bench",
                   {"app/main.rb": MAIN,
                    "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port})
        proc, log = start_engine(opts.exe, opts.data, game, tmp, opts.emulator, env={"ORV_TIMING": "1"})
        for _ in range(200):
            if os.path.exists(log) and "READY" in open(log, errors="replace").read():
                break
            time.sleep(0.05)
        time.sleep(0.5)
        one = [request(port)[0] for _ in range(50)]
        many = []
        lock = threading.Lock()

        def client():
            for _ in range(10):
                t, _ = request(port)
                with lock:
                    many.append(t)
        threads = [threading.Thread(target=client) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        upload = [request(port, os.urandom(500 * 1024))[0] for _ in range(5)]
        time.sleep(3.5)
        idle0, mark = input_stage(log, 0)
        idle = []
        for _ in range(64):
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(b"GET /b HTTP/1.0\r\n")  # never finished: an idle connection
            idle.append(c)
        time.sleep(3.5)
        idle64, _ = input_stage(log, mark)
        for c in idle:
            c.close()
        stop(proc, 20)
        ms = lambda v: "%.1f" % (v * 1000)
        print("1 client:     median %s ms, p99 %s ms (50 requests)"
              % (ms(statistics.median(one)), ms(percentile(one, 99))))
        print("20 clients:   median %s ms, p99 %s ms (200 requests)"
              % (ms(statistics.median(many)), ms(percentile(many, 99))))
        print("500 KiB POST: median %s ms" % ms(statistics.median(upload)))
        print("input stage:  %s ms with no connection, %s ms with 64 idle ones"
              % ("%.4f" % idle0 if idle0 is not None else "-",
                 "%.4f" % idle64 if idle64 is not None else "-"))
        sys.stdout.flush()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
