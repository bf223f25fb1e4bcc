"""The embedded web server in the real executable (webserver.enabled, a free
port), talked to with raw sockets on 127.0.0.1: the answers' exact form,
bodies in pieces, refused lengths, other hosts, a trickling client beside
many quick ones, and a reboot."""
import os
import socket
import time

from orvtest import EngineTest, free_port

ECHO = """
def tick args
  puts "READY" if args.tick_count == 3
  args.inputs.http_requests.each do |req|
    case req.uri
    when "/echo"
      req.respond 200, req.raw_body, { "Content-Type" => "application/octet-stream" }
    when "/hello"
      req.respond 200, "hello #{req.headers['X-Key'].inspect}",
                  ["X-First: 1", "content-length: 5", "Connection: keep-alive", "X-Second: 2"]
    when "/json"
      req.respond 404, "{}", { "Content-Type" => "application/json" }
    when "/generation"
      req.respond 200, "generation #{$cvars.key?('game.rebooted') ? 2 : 1}"
    when "/quit"
      req.respond 200, "bye"
      $zel.request_quit
    when "/reboot"
      req.respond 200, "rebooting"
      $zel.ffi_misc.cvar_register "game.rebooted", "after the reboot", "int", "1"
      $zel.reboot
    end
  end
  $zel.request_quit if File_QUIT
end
"""


def exchange(port, data, source=None, pieces=1, pause=0.0, timeout=10):
    """Sends data (in pieces, pausing between them), answers the whole reply."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    step = max(1, len(data) // pieces)
    for i in range(0, len(data), step):
        s.sendall(data[i:i + step])
        if pause:
            time.sleep(pause)
    reply = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()
    return reply


class ServerBase(EngineTest):
    def start(self, quit_after_ticks=3600, remote=False, main=ECHO):
        self.port = free_port()
        cvars = "webserver.enabled=true\nwebserver.port=%d\n" % self.port
        if remote:
            cvars += "webserver.remote_clients=true\n"
        game = self.game({"app/main.rb": main.replace("File_QUIT", "args.tick_count == %d"
                                                      % quit_after_ticks),
                          "metadata/cvars.txt": cvars})
        return game

    def run_with(self, game, client, timeout=60):
        """Runs the engine while client() talks to it once it is ready."""
        import threading
        results = {}
        log = os.path.join(self.install.dir, "logs", "e2egame.log")
        if os.path.exists(log):
            os.unlink(log)  # a READY of an earlier run must not count

        def talk():
            for _ in range(200):
                if os.path.exists(log) and "READY" in open(log, errors="replace").read():
                    break
                time.sleep(0.05)
            time.sleep(0.2)
            try:
                results["value"] = client()
            except Exception as e:  # reported by the test
                results["error"] = e
            try:
                exchange(self.port, b"GET /quit HTTP/1.0\r\n\r\n", timeout=5)
            except OSError:
                pass

        t = threading.Thread(target=talk)
        t.start()
        r = self.run_engine([game], timeout=timeout, env=getattr(self, "extra_env", None))
        t.join()
        if "error" in results:
            raise results["error"]
        return r, results.get("value")


class ServerTest(ServerBase):
    def test_answers_have_their_exact_form(self):
        game = self.start()

        def client():
            return {
                "hello": exchange(self.port, b"GET /hello HTTP/1.0\r\nX-Key:value\r\n\r\n"),
                "head": exchange(self.port, b"HEAD /hello HTTP/1.0\r\n\r\n"),
                "json": exchange(self.port, b"GET /json HTTP/1.0\r\n\r\n"),
                "missing": exchange(self.port, b"GET /x HTTP/1.0\r\n\r\n"),
                "echo": exchange(self.port, b"POST /echo HTTP/1.0\r\nContent-Length: %d\r\n\r\n"
                                 % len(BINARY) + BINARY, pieces=7, pause=0.05),
            }
        r, replies = self.run_with(game, client)
        self.assertEqual(r.status, 0, r.describe())
        head, body = replies["hello"].split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        self.assertEqual(lines[0], "HTTP/1.0 200 happy face")
        self.assertTrue(lines[1].startswith("Server: orvane-httpd/"))
        self.assertEqual(lines[2:], ["Content-Type: text/html; charset=utf-8",
                                     "Cross-Origin-Embedder-Policy: require-corp",
                                     "Cross-Origin-Opener-Policy: same-origin",
                                     "Content-Length: %d" % len(body), "Connection: close",
                                     "X-First: 1", "X-Second: 2"])
        self.assertEqual(body, b'hello "value"')
        head, body = replies["head"].split(b"\r\n\r\n", 1)
        self.assertIn(b"Content-Length: 9", head)  # "hello nil"
        self.assertEqual(body, b"")
        head, body = replies["json"].split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.0 404 sad face"))
        self.assertIn(b"Content-Type: application/json", head)
        self.assertNotIn(b"text/html", head)
        self.assertTrue(replies["missing"].endswith(b"\r\n\r\nnot found: /x"))
        self.assertEqual(replies["echo"].split(b"\r\n\r\n", 1)[1], BINARY)

    def test_bad_lengths_are_refused_and_the_server_goes_on(self):
        game = self.start()
        lengths = [b"Content-Length: 600000", b"Content-Length: 1\r\nContent-Length: 1",
                   b"Content-Length: abc", b"Content-Length: -1", b"Content-Length: 4294967295",
                   b"Content-Length: 18446744073709551615",
                   b"Content-Length: 100000000000000000000000"]

        def client():
            refused = [exchange(self.port, b"POST /echo HTTP/1.0\r\n" + l + b"\r\n\r\nxyz")
                       for l in lengths]
            after = exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n")
            return refused, after
        r, (refused, after) = self.run_with(game, client)
        self.assertEqual(r.status, 0, r.describe())
        for reply, length in zip(refused, lengths):
            self.assertTrue(reply.startswith(b"HTTP/1.0 4"), (length, reply[:40]))
        self.assertTrue(after.startswith(b"HTTP/1.0 200"))
        self.assertNotIn("[Game] echo", r.log())

    def test_slow_and_idle_clients_cannot_lock_the_others_out(self):
        game = self.start()

        def client():
            # Every connection the server keeps, each sending a byte now and then.
            slow = []
            for _ in range(64):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                sock.sendall(b"G")
                slow.append(sock)
            time.sleep(1.5)
            started = time.monotonic()
            answered = exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n", timeout=5)
            took = time.monotonic() - started
            # One that keeps trickling is dropped once its request has taken 10 s.
            trickle = socket.create_connection(("127.0.0.1", self.port), timeout=15)
            dropped_after = None
            begun = time.monotonic()
            try:
                for _ in range(40):
                    trickle.sendall(b"G")
                    time.sleep(0.5)
            except OSError:
                dropped_after = time.monotonic() - begun
            trickle.close()
            for sock in slow:
                sock.close()
            return answered, took, dropped_after
        r, (answered, took, dropped_after) = self.run_with(game, client, timeout=90)
        self.assertTrue(answered.startswith(b"HTTP/1.0 200"), answered)
        self.assertLess(took, 2.0)
        self.assertIsNotNone(dropped_after, "the trickling request was never dropped")
        self.assertLess(dropped_after, 13.0)
        self.assertIn("Every connection is taken: closing the one from 127.0.0.1", r.log())
        self.assertIn("took too long to send its request", r.log())

    def test_refused_heads_and_bodies(self):
        game = self.start()
        long_head = b"GET /hello HTTP/1.0\r\n" + b"X-Pad: " + b"a" * 40000 + b"\r\n\r\n"
        chunked = (b"POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"3\r\nabc\r\n0\r\n\r\n")

        def client():
            return (exchange(self.port, long_head), exchange(self.port, chunked),
                    exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n"))
        r, (head, body, after) = self.run_with(game, client)
        self.assertTrue(head.startswith(b"HTTP/1.0 431"), head[:40])
        self.assertTrue(body.startswith(b"HTTP/1.0 411"), body[:40])
        self.assertTrue(after.startswith(b"HTTP/1.0 200"), after[:40])
        self.assertNotIn("[Game] echo", r.log())

    def test_pages_for_other_machines_do_not_carry_the_token(self):
        game = self.start(remote=True)

        def client():
            return [exchange(self.port, ("GET %s HTTP/1.0\r\nHost: 192.168.1.20:%d\r\n\r\n"
                                         % (path, self.port)).encode(), source="127.0.0.2")
                    for path in ("/", "/vantor/eval/", "/vantor/log/")]
        r, replies = self.run_with(game, client)
        token = WebApiTest.token(self, r.log())
        self.assertTrue(token)
        for reply in replies:
            self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply)
            self.assertNotIn(token.encode(), reply)
        self.assertIn(b"prompt(", replies[1])
        self.assertIn("Web API token: %s" % token, r.stdout)

    def test_other_hosts_need_remote_clients(self):
        game = self.start()

        def client():
            return [exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n", source="127.0.0.2")
                    for _ in range(3)]
        r, replies = self.run_with(game, client)
        self.assertEqual(replies, [b"", b"", b""])
        self.assertEqual(r.log().count("Dropping connection from 127.0.0.2, not localhost."), 1)
        game = self.start(remote=True)

        def served():
            return exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n", source="127.0.0.2")
        r, reply = self.run_with(game, served)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply)
        self.assertIn("The web server answers other machines too", r.log())

    def test_a_trickling_client_does_not_hold_up_the_others(self):
        game = self.start()

        def client():
            import threading
            slow = {}

            def trickle():
                slow["reply"] = exchange(self.port, b"GET /hello HTTP/1.0\r\nX-Key: slow\r\n\r\n",
                                         pieces=40, pause=0.05, timeout=20)
            t = threading.Thread(target=trickle)
            t.start()
            time.sleep(0.2)
            quick = [exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n") for _ in range(20)]
            quick_done = t.is_alive()
            t.join()
            return quick, quick_done, slow["reply"]
        r, (quick, quick_done, slow) = self.run_with(game, client)
        self.assertTrue(all(q.startswith(b"HTTP/1.0 200") for q in quick))
        self.assertTrue(quick_done, "the quick requests waited for the slow one")
        self.assertTrue(slow.endswith(b'hello "slow"'))

    def test_a_request_after_a_reboot_is_answered_by_the_new_interpreter(self):
        game = self.start()

        def client():
            first = exchange(self.port, b"GET /reboot HTTP/1.0\r\n\r\n")
            # Asked all through the reboot: answered by a game, or told to try
            # again while the new one starts; never "not found".
            during = []
            until = time.monotonic() + 1.0
            while time.monotonic() < until:
                reply = exchange(self.port, b"GET /generation HTTP/1.0\r\n\r\n")
                during.append((reply.split(b" ", 2) + [b"(no answer)"])[1])
            second = exchange(self.port, b"GET /generation HTTP/1.0\r\n\r\n")
            return first, during, second
        r, (first, during, second) = self.run_with(game, client, timeout=90)
        self.assertTrue(first.endswith(b"rebooting"), first)
        self.assertTrue(second.endswith(b"generation 2"), second)
        self.assertTrue(during)
        self.assertEqual(set(during) - {b"200", b"503"}, set(), during)


BINARY = bytes((i * 31 + 7) % 256 for i in range(70000))


class WebApiTest(ServerBase):
    def token(self, r_log):
        for line in r_log.splitlines():
            if "Web API token: " in line:
                return line.split("Web API token: ", 1)[1].strip()
        return None

    def post(self, path, body, headers):
        head = "".join("%s: %s\r\n" % h for h in headers)
        data = body.encode()
        return exchange(self.port, ("POST %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: %d"
                                    "\r\n\r\n" % (path, self.port, head, len(data))).encode() + data)

    def test_only_this_machine_with_the_token_evaluates(self):
        game = self.start()
        log = os.path.join(self.install.dir, "logs", "e2egame.log")

        def client():
            with open(log, errors="replace") as f:
                token = self.token(f.read())
            json = ("Content-Type", "application/json")
            code = '{"code": "$evaluated = ($evaluated || 0) + 1; 6 * 7"}'
            return {
                "local": self.post("/vantor/eval/", code, [json, ("X-Orvane-Token", token)]),
                "no token": self.post("/vantor/eval/", code, [json]),
                "text/plain": self.post("/vantor/eval/", code,
                                        [("Content-Type", "text/plain;charset=UTF-8"),
                                         ("X-Orvane-Token", token)]),
                "foreign origin": self.post("/vantor/eval/", code,
                                            [json, ("X-Orvane-Token", token),
                                             ("Origin", "https://evil.example")]),
                "null origin": self.post("/vantor/eval/", code,
                                         [json, ("X-Orvane-Token", token), ("Origin", "null")]),
                "rebound host": exchange(self.port, ("POST /vantor/eval/ HTTP/1.0\r\n"
                                                     "Host: evil.example:%d\r\nContent-Type: "
                                                     "application/json\r\nX-Orvane-Token: %s\r\n"
                                                     "Content-Length: %d\r\n\r\n%s"
                                                     % (self.port, token, len(code), code)).encode()),
                "rebound log": exchange(self.port, b"GET /vantor/log/ HTTP/1.0\r\nHost: evil.example\r\n\r\n"),
                # A page on a name that starts like a loopback address.
                "rebinding": exchange(self.port, ("POST /vantor/eval/ HTTP/1.0\r\n"
                                                  "Host: 127.0.0.1.rebind.example:%d\r\nContent-Type: "
                                                  "application/json\r\nX-Orvane-Token: %s\r\n"
                                                  "Content-Length: %d\r\n\r\n%s"
                                                  % (self.port, token, len(code), code)).encode()),
                "hosts": {host: exchange(self.port, ("GET /vantor/lsp/pulse/ HTTP/1.0\r\nHost: %s"
                                                     "\r\n\r\n" % host).encode()).split(b" ", 2)[1]
                          for host in HOSTS},
                "local log": exchange(self.port, b"GET /vantor/log/ HTTP/1.0\r\nHost: localhost\r\n\r\n"),
                "escape": self.post("/vantor/code/update/?file=..%2Fx.rb", '{"code": "1"}',
                                    [json, ("X-Orvane-Token", token)]),
                "update": self.post("/vantor/code/update/?file=app/main.rb",
                                    '{"code": "%s"}' % UPDATED.replace("\n", "\\n").replace('"', '\\"'),
                                    [json, ("X-Orvane-Token", token)]),
                "count": self.post("/vantor/eval/", '{"code": "$evaluated"}',
                                   [json, ("X-Orvane-Token", token)]),
                "reloaded": time.sleep(2.5),
                "options": exchange(self.port, b"OPTIONS /vantor/eval/ HTTP/1.0\r\nHost: localhost\r\n\r\n"),
                "complete": exchange(self.port, b"GET /vantor/autocomplete/?text=x%3D%20ZelRu HTTP/1.0\r\n"
                                                b"Host: localhost\r\n\r\n"),
                "lsp": self.post("/vantor/lsp/completion/", '{"text": "$evaluated = 99; $evalu"}', [json]),
                "count after": self.post("/vantor/eval/", '{"code": "$evaluated"}',
                                         [json, ("X-Orvane-Token", token)]),
            }
        r, replies = self.run_with(game, client)
        self.assertEqual(r.status, 0, r.describe())
        replies = {k: v for k, v in replies.items() if v is not None}
        answers = {k: v for k, v in replies.items() if isinstance(v, bytes)}
        body = {k: v.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in v else v for k, v in answers.items()}
        status = {k: v.split(b" ", 2)[1] for k, v in answers.items() if v}
        self.assertEqual(body["local"], b"42")
        self.assertEqual(status["no token"], b"403")
        self.assertIn(b"X-Orvane-Token", body["no token"])
        self.assertEqual((status["text/plain"], body["text/plain"]), (b"200", b""))
        self.assertEqual(status["foreign origin"], b"403")
        self.assertEqual(status["null origin"], b"403")
        self.assertEqual(status["rebound host"], b"403")
        self.assertEqual(status["rebound log"], b"403")
        self.assertEqual(status["rebinding"], b"403")
        self.assertEqual(replies["hosts"], HOSTS)
        self.assertIn(b"Web API token: (hidden)", body["local log"])
        self.assertNotIn(self.token(r.log()).encode(), body["local log"])
        self.assertEqual(status["escape"], b"400")
        self.assertEqual(body["count"], b"1", "only the local request evaluated")
        self.assertEqual(status["options"], b"405")
        self.assertEqual(body["complete"], b"ZelRuntime")
        self.assertEqual(body["lsp"], b'["$evaluated"]')
        self.assertEqual(body["count after"], b"1", "completion evaluated its text")
        self.assertEqual(status["update"], b"200")
        with open(os.path.join(game, "app", "main.rb")) as f:
            self.assertEqual(f.read(), UPDATED)
        self.assertIn("[Game] UPDATED AND RELOADED", r.log())


# Host headers and the status the web API answers them with: only this
# machine's names, never a name that merely starts like one.
HOSTS = {"localhost": b"200", "LOCALHOST:9001": b"200", "127.0.0.1": b"200",
         "127.255.0.9:80": b"200", "[::1]": b"200", "[::1]:9001": b"200",
         "127.0.0.1.rebind.example": b"403", "127.0.0.1.rebind.example:9001": b"403",
         "127.1": b"403", "127.0.0.256": b"403", "0x7f.0.0.1": b"403", "127.0.0.1:90:01": b"403",
         "127.0.0.1:port": b"403", "[::1]x": b"403", "localhost.example": b"403", "": b"403"}


UPDATED = ECHO.replace("File_QUIT", "args.tick_count == 3600").replace('puts "READY" if args.tick_count == 3',
                       'puts "READY" if args.tick_count == 3\n  puts "UPDATED AND RELOADED" unless $said\n  $said = true')


class RemoteHotloadTest(ServerBase):
    def test_a_device_pulls_a_changed_file_from_the_development_machine(self):
        import shutil
        import subprocess
        # The development machine: its game, with the web server on.
        server_game = self.start()
        # The device: another install and game, naming the server.
        device_tmp = os.path.join(self.tmp, "device")
        os.makedirs(device_tmp)
        device_install = os.path.join(device_tmp, "install")
        shutil.copytree(self.install.dir, device_install)
        device_game = os.path.join(device_tmp, "game")
        shutil.copytree(server_game, device_game)
        with open(os.path.join(device_game, "metadata", "orvane_remote_hotload"), "w") as f:
            f.write("127.0.0.1\n")
        with open(os.path.join(device_game, "metadata", "cvars.txt"), "w") as f:
            f.write("webserver.port=%d\n" % self.port)
        with open(os.path.join(device_game, "app", "main.rb"), "w") as f:
            f.write("def tick args\n  puts 'DEVICE READY' if args.tick_count == 3\n"
                    "  $zel.request_quit if args.tick_count == 1200\nend\n")
        env = dict(os.environ, HOME=os.path.join(device_tmp, "home"), SDL_VIDEODRIVER="dummy",
                   ALSOFT_DRIVERS="null")
        device_log = os.path.join(device_install, "logs", "e2egame.log")
        edited = ECHO.replace("File_QUIT", "args.tick_count == 3600") + "\nputs 'EDITED ON THE SERVER'\n"

        def client():
            device = subprocess.Popen([os.path.join(device_install, "orvane"), device_game],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(3)  # the device boots against the server
                with open(os.path.join(server_game, "app", "main.rb"), "w") as f:
                    f.write(edited)
                for _ in range(300):
                    if os.path.exists(device_log) and "EDITED ON THE SERVER" in open(
                            device_log, errors="replace").read():
                        break
                    time.sleep(0.1)
            finally:
                device.terminate()
                device.wait(20)
            with open(device_log, errors="replace") as f:
                return f.read()
        r, log = self.run_with(server_game, client, timeout=120)
        self.assertIn("* REMOTE HOTLOAD INFO: writing file app/main.rb", log)
        self.assertIn("EDITED ON THE SERVER", log)
        with open(os.path.join(device_game, "app", "main.rb")) as f:
            self.assertEqual(f.read(), edited)


class ServerLimitsTest(ServerBase):
    def test_running_out_of_descriptors_is_passing(self):
        game = self.start()

        def client():
            import errno
            socks = []
            for _ in range(100):
                s = socket.socket()
                s.setblocking(False)
                try:
                    s.connect(("127.0.0.1", self.port))
                except BlockingIOError:
                    pass
                socks.append(s)
            time.sleep(1.5)
            for s in socks:
                s.close()
            time.sleep(1.0)
            return exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n")
        self.engine_prefix = True
        r, reply = self.run_with(game, client)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:60])
        self.assertIn("accept() failed for now (Too many open files)", r.log())
        self.assertNotIn("Closing listen socket", r.log())

    def run_engine(self, args, **kw):
        if getattr(self, "engine_prefix", False):
            # The engine with 40 descriptors: fewer than the server would take.
            kw["exe"] = "sh"
            args = ["-c", 'ulimit -n 40; exec "$0" "$@"', self.install.exe] + list(args)
        return super().run_engine(args, **kw)

    def test_ipv4_when_ipv6_sockets_fail(self):
        import subprocess
        shim_dir = os.path.join(self.tmp, "shim")
        os.makedirs(shim_dir)
        source = os.path.join(shim_dir, "no_ipv6.c")
        with open(source, "w") as f:
            f.write("#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <errno.h>\n"
                    "#include <sys/socket.h>\n"
                    "int socket(int domain, int type, int protocol) {\n"
                    "  static int (*real)(int, int, int);\n"
                    "  if (domain == AF_INET6) { errno = EAFNOSUPPORT; return -1; }\n"
                    "  if (!real) real = (int (*)(int, int, int))dlsym(RTLD_NEXT, \"socket\");\n"
                    "  return real(domain, type, protocol);\n}\n")
        shim = os.path.join(shim_dir, "libno_ipv6.so")
        subprocess.run(["cc", "-shared", "-fPIC", source, "-o", shim, "-ldl"], check=True)
        game = self.start()
        preload = os.environ.get("ORV_TEST_PRELOAD", "").split(":")
        sanitizer = [p for p in preload if "libasan" in p or "libtsan" in p]
        self.extra_env = {"LD_PRELOAD": ":".join(sanitizer + [shim]),
                          "ASAN_OPTIONS": "verify_asan_link_order=0:" +
                          os.environ.get("ASAN_OPTIONS", "")}

        def client():
            return exchange(self.port, b"GET /hello HTTP/1.0\r\n\r\n")
        r, reply = self.run_with(game, client)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), r.describe())
        self.assertIn("socket() didn't create a listen socket! Will try other options!", r.log())


class ServerStartTest(ServerBase):
    def test_a_taken_port_is_said_in_a_notification(self):
        game = self.start()
        blocker = socket.socket(socket.AF_INET6)
        blocker.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        blocker.bind(("::", self.port))
        blocker.listen(1)
        try:
            main = "def tick args\n  $zel.request_quit if args.tick_count == 30\nend\n"
            with open(os.path.join(game, "app", "main.rb"), "w") as f:
                f.write(main)
            r = self.run_engine([game], timeout=60)
        finally:
            blocker.close()
        self.assertEqual(r.status, 0, r.describe())
        self.assertIn("Notification: Web server could not start on port %d: Address already in use"
                      % self.port, r.log())
