"""The web API in a real browser (headless chromium): the engine's own eval
page evaluates a line through its form, and a page of another origin that
posts to the eval route (fetch without CORS, a text/plain form) evaluates
nothing."""
import functools
import http.server
import os
import shutil
import threading
import time

from cdp import Browser
from orvtest import read_png
from test_httpserver import ServerBase, exchange

GAME = """
def tick args
  puts "READY" if args.tick_count == 3
  args.inputs.http_requests.each do |req|
    if req.uri == "/quit"
      req.respond 200, "bye"
      $zel.request_quit
    end
  end
  $zel.request_quit if args.tick_count == 3600
end
"""

ATTACK = """<!DOCTYPE html>
<html><body>
<form id="f" method="POST" action="EVAL" enctype="text/plain">
<input name='{"code": "$attacked = 2", "x": "' value='"}'>
</form>
<script>
fetch("EVAL", {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"},
               body: JSON.stringify({code: "$attacked = 1"})}).catch(() => {});
setTimeout(() => document.getElementById("f").submit(), 300);
</script>
</body></html>
"""


class BrowserTest(ServerBase):
    def setUp(self):
        super().setUp()
        if not shutil.which("chromium"):
            self.fail("chromium is not installed (scripts/setup.sh installs it)")

    def test_the_engines_page_evaluates_and_other_pages_cannot(self):
        game = self.start(main=GAME)
        attacker_dir = os.path.join(self.tmp, "attacker")
        os.makedirs(attacker_dir)
        shot = os.path.join(self.tmp, "eval.png")

        def client():
            eval_url = "http://127.0.0.1:%d/vantor/eval/" % self.port
            with open(os.path.join(attacker_dir, "attack.html"), "w") as f:
                f.write(ATTACK.replace("EVAL", eval_url))
            handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                        directory=attacker_dir)
            handler.log_message = lambda *a: None
            attacker = http.server.ThreadingHTTPServer(("127.0.0.2", 0), handler)
            threading.Thread(target=attacker.serve_forever, daemon=True).start()
            browser = Browser(os.path.join(self.tmp, "profile"))
            try:
                browser.navigate("http://127.0.0.2:%d/attack.html" % attacker.server_address[1],
                                 settle=2.5)
                browser.navigate(eval_url)
                browser.evaluate("document.getElementById('code').value = "
                                 "'[$attacked.inspect, 6 * 7]';"
                                 "document.getElementById('f').requestSubmit(); true")
                result = None
                for _ in range(50):
                    result = browser.evaluate("document.getElementById('result').textContent")
                    if result:
                        break
                    time.sleep(0.1)
                browser.screenshot(shot)
                return result
            finally:
                browser.close()
                attacker.shutdown()
        r, result = self.run_with(game, client, timeout=120)
        self.assertEqual(r.status, 0, r.describe())
        self.assertEqual(result, '["nil", 42]', "the attack page evaluated something")
        img = read_png(shot)
        light = [img.px(x, y) for x in range(0, min(img.width, 400), 2)
                 for y in range(0, min(img.height, 300), 2)]
        self.assertTrue(any(min(p[:3]) > 180 for p in light), "nothing drawn on the page")
