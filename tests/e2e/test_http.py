# serial: a 512 MiB download takes both processors for a while
"""HTTP and HTTPS requests from games in the real executable, against Python
servers on 127.0.0.1 started by the test: bodies, headers, redirects, forms,
uploads, cancels, certificates, cookies, parallel transfers, a reboot in the
middle, and a libcurl without its functions."""
import http.server
import os
import shutil
import socketserver
import sys
import ssl
import subprocess
import threading
import time
import urllib.parse

from orvtest import SANITIZED, EngineTest

BLOB = bytes((i * 7 + i // 251) % 256 for i in range(204800))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []

    def log_message(self, *args):
        pass

    def handle(self):
        # A cancelled transfer closes the connection under the answer.
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def record(self, body=b""):
        Handler.seen.append((self.command, self.path, dict(self.headers.items()), body))

    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        p = self.path
        if p == "/blob":
            self.send(200, BLOB, [("X-Blob", "yes")])
        elif p == "/moved":
            self.send(301, b"moved", [("Location", "/final"), ("X-Old", "1")])
        elif p == "/final":
            self.send(200, b"final", [("X-Final", "1")])
        elif p == "/unchanged":
            self.send(304)
        elif p == "/loop":
            self.send(302, b"", [("Location", "/loop")])
        elif p == "/to-ftp":
            self.send(302, b"", [("Location", "ftp://127.0.0.1:%d/x" % self.server.ftp_port)])
        elif p == "/set-cookie":
            self.send(200, b"set", [("Set-Cookie", "flavour=oat; Path=/")])
        elif p == "/cookie":
            self.send(200, self.headers.get("Cookie", "none").encode())
        elif p == "/huge":
            # 512 MiB as fast as the socket takes it.
            size = 1 << 29
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"\0" * (1 << 20)
            for _ in range(size >> 20):
                self.wfile.write(block)
        elif p == "/silent":
            time.sleep(8)
            self.send(200, b"late")
        else:
            self.send(404, b"no")

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        self.send(200, b"posted")

    def do_PUT(self):
        body = self.read_body()
        self.record(body)
        self.send(201, b"stored")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start_server(context=None):
    server = Server(("127.0.0.1", 0), Handler)
    ftp = socketserver.TCPServer(("127.0.0.1", 0), socketserver.BaseRequestHandler)
    server.ftp_port = ftp.server_address[1]
    server.ftp = ftp
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class HttpTest(EngineTest):
    def setUp(self):
        super().setUp()
        Handler.seen = []
        self.server = start_server()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]

    def tearDown(self):
        self.server.shutdown()
        self.server.ftp.server_close()
        super().tearDown()

    def run_game(self, main, files=None, env=None, timeout=60):
        game = self.game(dict({"app/main.rb": main.replace("BASE", self.base)}, **(files or {})))
        r = self.run_engine([game], timeout=timeout, env=env)
        self.assertEqual(r.status, 0, r.describe())
        return r

    def said(self, r, key):
        return [l.split("[Game] %s " % key, 1)[1] for l in r.log_lines()
                if "[Game] %s " % key in l]

    def test_get_head_redirects_and_refusals(self):
        main = """
$done = {}
class Counting < Zel::Runtime::HTTPCallbacks
  def http_done
    $dones = ($dones || 0) + 1
    super
  end
end
def report name, r
  return if $done[name] || !r[:complete]
  $done[name] = true
  data = r[:response_data]
  puts "#{name} #{r[:http_response_code]} #{r[:response_read]} #{data.bytesize} #{r[:response_headers].to_a.first(1).inspect} #{r[:response_headers]['X-Blob'] || r[:response_headers]['X-Final'] || '-'} #{r[:response_headers].key?('X-Old')}"
end
def tick args
  if args.tick_count == 2
    $reqs = {
      get: $zel.http_get("BASE/blob", ["X-Extra: one"]),
      head: $zel.http_head("BASE/blob"),
      moved: $zel.http_get("BASE/moved"),
      unchanged: $zel.http_get("BASE/unchanged"),
      loop: $zel.http_get("BASE/loop"),
      ftp: $zel.http_get("BASE/to-ftp"),
    }
    puts "REFUSED #{$zel.http_get('ftp://127.0.0.1/x').inspect} #{$zel.http_get('BASE/blob', ["A: b\\r\\nC: d"]).inspect}"
    $checksum = nil
  end
  ($reqs || {}).each { |name, r| report name, r }
  if $reqs && $reqs[:get][:complete] && !$checksum
    $checksum = $reqs[:get][:response_data].bytes.each_with_index.inject(0) { |s, (b, i)| (s + b * (i % 97 + 1)) % 1000003 }
    puts "SUM #{$checksum}"
  end
  $zel.request_quit if $done.length == 6 || args.tick_count == 1500
end
"""
        r = self.run_game(main)
        expected = sum(b * (i % 97 + 1) for i, b in enumerate(BLOB)) % 1000003
        self.assertEqual(self.said(r, "SUM"), [str(expected)])
        self.assertEqual(self.said(r, "get"),
                         ['200 204800 204800 [["HTTP/1.1 200 OK", ""]] yes false'])
        self.assertEqual(self.said(r, "head")[0].split()[0:2], ["200", "0"])
        self.assertEqual(self.said(r, "moved"), ['200 5 5 [["HTTP/1.1 200 OK", ""]] 1 false'])
        self.assertEqual(self.said(r, "unchanged")[0].split()[0], "304")
        self.assertEqual(self.said(r, "loop")[0].split()[0], "-1")
        self.assertEqual(self.said(r, "ftp")[0].split()[0], "-1")
        self.assertEqual(self.said(r, "REFUSED"), ["nil nil"])
        gets = [s for s in Handler.seen if s[1] == "/blob" and s[0] == "GET"]
        self.assertEqual(len(gets), 1)
        self.assertEqual(gets[0][2].get("X-Extra"), "one")
        self.assertTrue(gets[0][2].get("User-Agent", "").startswith("Orvane-e2edev-e2egame/1.0 ("),
                        gets[0][2])
        self.assertLessEqual(len([s for s in Handler.seen if s[1] == "/loop"]), 11)

    def test_posts_puts_cancels_cookies_and_parallel_gets(self):
        main = """
class Stopper < Zel::Runtime::HTTPCallbacks
  def http_response_header name, value
    false
  end
end
def tick args
  t = args.tick_count
  if t == 2
    $form = $zel.http_post("BASE/form", { "name" => "a & b", "text" => "x y=z" })
    $body = $zel.http_post_body("BASE/body", "raw\\0bytes", ["Content-Type: text/x-raw"])
    $put = $zel.http_put("BASE/put", "data/upload.bin")
    puts "MISSING #{$zel.http_put('BASE/put', 'data/none.bin').inspect}"
    $cookie = $zel.http_get("BASE/set-cookie")
    $silent = $zel.http_get("BASE/silent")
    $parallel = Array.new(5) { $zel.http_get("BASE/blob") }
    listener = Stopper.new
    $stopped = $zel.ffi_misc.http_get(listener, "BASE/blob", nil)
  end
  $silent[:cancel] = true if t == 30
  if $cookie && $cookie[:complete] && !$cookie2
    $cookie2 = $zel.http_get("BASE/cookie")
  end
  if t > 3 && !$reported && $form[:complete] && $body[:complete] && $put[:complete] &&
     $cookie2 && $cookie2[:complete] && $silent[:complete] && $parallel.all? { |r| r[:complete] } &&
     $stopped[:complete]
    $reported = true
    puts "CODES #{[$form, $body, $put].map { |r| r[:http_response_code] }.inspect}"
    puts "COOKIE #{$cookie2[:response_data]}"
    puts "SILENT #{$silent[:http_response_code]} at #{t}"
    puts "PARALLEL #{$parallel.map { |r| r[:response_read] }.uniq.inspect}"
    puts "STOPPED #{$stopped[:http_response_code]}"
    $zel.request_quit
  end
  $zel.request_quit if t == 1500
end
"""
        upload = bytes(range(256)) * 400
        r = self.run_game(main, {"data/upload.bin": upload})
        self.assertEqual(self.said(r, "MISSING"), ["nil"])
        self.assertIn("Failed to open 'data/none.bin' for read", r.log())
        self.assertEqual(self.said(r, "CODES"), ["[200, 200, 201]"])
        self.assertEqual(self.said(r, "COOKIE"), ["flavour=oat"])
        silent = self.said(r, "SILENT")[0].split()
        self.assertEqual(silent[0], "-1")
        self.assertLess(int(silent[2]), 30 + 60, "the cancel took more than a second")
        self.assertEqual(self.said(r, "PARALLEL"), ["[204800]"])
        self.assertEqual(self.said(r, "STOPPED"), ["-1"])
        posts = {s[1]: s for s in Handler.seen if s[0] in ("POST", "PUT")}
        form = posts["/form"]
        self.assertEqual(form[2]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(urllib.parse.parse_qs(form[3].decode()),
                         {"name": ["a & b"], "text": ["x y=z"]})
        body = posts["/body"]
        self.assertEqual(body[3], b"raw\0bytes")
        self.assertEqual(body[2]["Content-Type"], "text/x-raw")
        self.assertNotIn("Expect", body[2])
        put = posts["/put"]
        self.assertEqual(put[3], upload)
        self.assertNotIn("Expect", put[2])

    def test_a_silent_server_never_stalls_the_game(self):
        main = """
def tick args
  if args.tick_count == 2
    $t0 = Time.now
    $r = $zel.http_get("BASE/silent")
  end
  if args.tick_count == 182
    puts "TICKS #{((Time.now - $t0) * 60).round} #{$r[:complete]}"
    $zel.request_quit
  end
end
"""
        r = self.run_game(main)
        ticks, complete = self.said(r, "TICKS")[0].split()
        self.assertLess(int(ticks), 180 * 1.25)
        self.assertEqual(complete, "false")

    def test_a_large_download_keeps_memory_bounded(self):
        # The listener keeps nothing: what the engine holds is its own queue.
        main = """
class Drop
  def http_response_header name, value; true; end
  def http_response_data chunk; true; end
  def http_done; end
end
def tick args
  $r = $zel.ffi_misc.http_get(Drop.new, "BASE/huge", nil) if args.tick_count == 2
  if $r && $r[:complete]
    puts "READ #{$r[:response_read]} #{$r[:http_response_code]}"
    $zel.request_quit
  end
  $zel.request_quit if args.tick_count == 60 * 120
end
"""
        game = self.game({"app/main.rb": main.replace("BASE", self.base)})
        measure = ("import resource, subprocess, sys\n"
                   "status = subprocess.run(sys.argv[1:]).returncode\n"
                   "print('MAXRSS', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, "
                   "file=sys.stderr)\n"
                   "sys.exit(status)\n")
        # AddressSanitizer keeps freed memory in a quarantine (256 MiB by
        # default) and shadows every byte: a small quarantine and a larger
        # bound there.
        env = {"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=16"} if SANITIZED else None
        r = self.run_engine(["-c", measure, self.install.exe, game], exe=sys.executable,
                            timeout=300, env=env)
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(self.said(r, "READ"), ["%d 200" % (1 << 29)])
        peak_mib = int(r.stderr.split("MAXRSS ", 1)[1].split()[0]) / 1024
        self.assertLess(peak_mib, 400 if SANITIZED else 200, "peak resident memory in MiB")

    def test_a_reboot_with_transfers_in_flight(self):
        main = """
class Loud < Zel::Runtime::HTTPCallbacks
  def http_done
    puts "OLD LISTENER CALLED" if $cvars.key?("game.rebooted")
    super
  end
end
def tick args
  rebooted = $cvars.key?("game.rebooted")
  if args.tick_count == 2 && !rebooted
    2.times { $zel.ffi_misc.http_get(Loud.new, "BASE/silent", nil) }
    $zel.ffi_misc.cvar_register "game.rebooted", "after the reboot", "int", "1"
    $zel.reboot
  end
  $after = $zel.http_get("BASE/final") if rebooted && args.tick_count == 2
  if $after && $after[:complete]
    puts "AFTER #{$after[:http_response_code]} #{$after[:response_data]}"
    $zel.request_quit
  end
end
"""
        r = self.run_game(main, timeout=90)
        self.assertEqual(self.said(r, "AFTER"), ["200 final"])
        self.assertNotIn("OLD LISTENER CALLED", r.log())

    def test_a_libcurl_without_its_functions(self):
        lib = os.path.join(self.tmp, "fakecurl")
        os.makedirs(lib)
        source = os.path.join(lib, "fake.c")
        with open(source, "w") as f:
            f.write("int curl_not_here(void) { return 0; }\n")
        subprocess.run(["cc", "-shared", "-fPIC", source, "-o", os.path.join(lib, "libcurl.so.4")],
                       check=True)
        main = """
def tick args
  puts "REQUEST #{$zel.http_get('BASE/blob').inspect}" if args.tick_count == 2 || args.tick_count == 3
  $zel.request_quit if args.tick_count == 5
end
"""
        r = self.run_game(main, env={"LD_LIBRARY_PATH": lib})
        self.assertEqual(self.said(r, "REQUEST"), ["nil", "nil"])
        self.assertEqual(r.log().count("Failed to load libcurl symbol 'curl_easy_init', giving up."), 2)

    def test_the_local_address(self):
        r = self.run_game("def tick args\n  puts \"IP #{$zel.ffi_misc.get_local_ip_address.inspect}\"\n"
                          "  $zel.request_quit\nend\n")
        out = subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True, text=True).stdout
        listed = [l.split()[3].split("/")[0] for l in out.splitlines() if l.split()[1] != "lo"]
        self.assertEqual(self.said(r, "IP"), ['"%s"' % listed[0] if listed else "nil"])


class HttpsTest(EngineTest):
    def setUp(self):
        super().setUp()
        Handler.seen = []
        self.cert = os.path.join(self.tmp, "cert.pem")
        key = os.path.join(self.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server = start_server(context)
        self.base = "https://127.0.0.1:%d" % self.server.server_address[1]

    def tearDown(self):
        self.server.shutdown()
        self.server.ftp.server_close()
        super().tearDown()

    def test_certificates_are_checked_and_a_private_one_can_be_trusted(self):
        main = ("def tick args\n"
                "  $r = $zel.http_get('%s/final') if args.tick_count == 2\n"
                "  if $r && $r[:complete]\n"
                "    puts \"HTTPS #{$r[:http_response_code]} #{$r[:error].inspect} #{$r[:response_data]}\"\n"
                "    $zel.request_quit\n"
                "  end\n"
                "end\n" % self.base)
        game = self.game({"app/main.rb": main})
        r = self.run_engine([game], timeout=60)
        line = [l for l in r.log_lines() if "[Game] HTTPS " in l][0]
        self.assertIn("HTTPS -1", line)
        self.assertIn("certificate", line.lower())
        shutil.copy(self.cert, os.path.join(game, "cert.pem"))
        with open(os.path.join(game, "metadata", "cvars.txt"), "w") as f:
            f.write("http.ca_file=%s\n" % os.path.join(game, "cert.pem"))
        r = self.run_engine([game], timeout=60)
        self.assertIn("[Game] HTTPS 200 nil final", r.log(), r.describe())
