# armhf
"""The examples of docs/: each ```ruby block is a whole app/main.rb, run by
the real executable; the ```text block after it lists lines the log must
show, in order. Fragments that are no whole game are fenced ```rb."""
import os
import re

from orvtest import EngineTest

DOCS = os.path.join(os.environ.get("ORV_SOURCE_DIR", ""), "docs")
EXAMPLE = re.compile(r"```ruby\n(.*?)```\s*```text\n(.*?)```", re.S)


def examples():
    for name in sorted(os.listdir(DOCS)):
        if name.endswith(".md"):
            with open(os.path.join(DOCS, name)) as f:
                for i, m in enumerate(EXAMPLE.finditer(f.read())):
                    yield "%s #%d" % (name, i + 1), m.group(1), m.group(2).splitlines()


class DocsTest(EngineTest):
    def test_every_example_runs_and_logs_what_its_page_says(self):
        found = list(examples())
        self.assertTrue(found, "no examples in " + DOCS)
        for n, (where, main, lines) in enumerate(found):
            with self.subTest(where):
                game = self.game({"app/main.rb": main}, name="doc%d" % n)
                r = self.run_engine([game], timeout=60)
                self.assertEqual(r.status, 0, r.describe())
                self.assertNotIn("* EXCEPTION", r.log(), r.describe())
                self.assertInOrder(r.log_lines(), lines, r.describe())
