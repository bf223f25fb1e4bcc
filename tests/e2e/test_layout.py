"""The layout grid in the real executable under Xvfb (software renderer):
solids drawn at Layout.rect cells land on their pixels; the rectangles, the
fixed rectangles and the safe-area moves are right in the first tick that
sees the turned window, three ticks later and after turning back; a rect
asked for right after origin_center! follows the origin; the debug overlay
draws cell borders and its bars."""
import ast
import os
import re

from orvtest import RenderedTest, read_png

GAME = """
def report tag
  rs = [Layout.rect(row: 0, col: 0), Layout.rect(row: 1, col: 2, w: 2, origin: :bottom_right),
        Layout.rect(origin: :bottom_left, safe_area: false), Layout.rect(col: [1, 0], row: 3)]
  fixed = [Layout.logical_rect, Layout.control_rect]
  puts "#{tag} #{args_text(rs)} #{args_text(fixed)}"
end

def args_text list
  list.map { |r| [r[:x], r[:y], r[:w], r[:h]] }.inspect
end

def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.solids << Layout.rect(row: 2, col: 5, w: 3).merge(r: 255, g: 0, b: 0)
  args.outputs.solids << Layout.rect(row: 0, col: 0, origin: :bottom_right).merge(r: 0, g: 255, b: 0)
  if args.tick_count == 5
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/layout.png",
                                  r: 0, g: 0, b: 0, a: 255 }
  end
  if args.tick_count == 8
    report "LANDSCAPE"
    $zel.toggle_orientation
  end
  if args.tick_count > 8 && !$portrait_at && args.grid.w == 720
    $portrait_at = args.tick_count
    report "PORTRAIT"
  end
  if $portrait_at && args.tick_count == $portrait_at + 3
    report "PORTRAIT3"
    $zel.toggle_orientation
  end
  if $portrait_at && args.tick_count > $portrait_at + 3 && !$back && args.grid.w == 1280
    $back = true
    report "BACK"
    args.grid.origin_center!
    r = Layout.rect(row: 0, col: 0)
    puts "CENTER #{[r[:x], r[:y]].inspect}"
    args.grid.origin_bottom_left!
    $zel.request_quit
  end
  $zel.request_quit if args.tick_count > 600
end
"""

OVERLAY = """
def tick args
  args.outputs.background_color = [40, 40, 40]
  args.outputs.primitives << Layout.debug_primitives
  if args.tick_count == 5
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/overlay.png",
                                  r: 0, g: 0, b: 0, a: 255 }
  end
  $zel.request_quit if args.tick_count == 8
end
"""


def model(portrait, o):
    """The layout's formulas, written again from its table of margins."""
    cw, ch = (720, 1280) if portrait else (1280, 720)
    gl, gr, gt, gb, rows, cols = (50, 50, 15, 15, 24, 12) if portrait else (18, 18, 47, 52, 12, 24)
    row, col, w, h = o.get("row", 0), o.get("col", 0), o.get("w", 1), o.get("h", 1)
    if isinstance(col, list):
        to = col[1] - 1 + cols if col[1] <= 0 else col[1]
        w, col = to - col[0] + 1, col[0]
    origin = o.get("origin", "top_left")
    if origin in ("bottom_left", "bottom_right"):
        row = rows - row - h
    if origin in ("top_right", "bottom_right"):
        col = cols - col - w
    x = gl + 52 * col
    y = ch - gt - 52 * (row + h) + 1
    if o.get("safe_area") is False:
        bottom_dy = (ch - (52 * rows - 4)) // 2 - 4
        side_dx = (cw - (52 * cols - 4)) // 2 - 4
        x += side_dx if origin in ("top_right", "bottom_right") else -gl + 4
        y += -bottom_dy if origin in ("bottom_left", "bottom_right") else gt - 1
    return [x, y, 52 * w - 4, 52 * h - 4]


def expected(portrait):
    cw, ch = (720, 1280) if portrait else (1280, 720)
    gl, gr, gt, gb = (50, 50, 15, 15) if portrait else (18, 18, 47, 52)
    rects = [model(portrait, {}), model(portrait, {"row": 1, "col": 2, "w": 2, "origin": "bottom_right"}),
             model(portrait, {"origin": "bottom_left", "safe_area": False}),
             model(portrait, {"col": [1, 0], "row": 3})]
    return rects, [[0, 0, cw, ch], [gl, gb, cw - gl - gr, ch - gt - gb]]


class LayoutTest(RenderedTest):
    def said(self, r):
        return r.stdout + (r.file(os.path.join("logs", "puts.log")) or "")

    def test_cells_turns_and_origins(self):
        game = self.game({"app/main.rb": GAME})
        r = self.run_rendered(game, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        said = self.said(r)
        for tag, portrait in (("LANDSCAPE", False), ("PORTRAIT", True), ("PORTRAIT3", True),
                              ("BACK", False)):
            m = re.search(r"^.*%s (\[\[.*?\]\]) (\[\[.*?\]\])$" % tag, said, re.M)
            self.assertTrue(m, "%s not printed\n%s" % (tag, said))
            rects, fixed = expected(portrait)
            self.assertEqual(ast.literal_eval(m.group(1)), rects, tag)
            self.assertEqual(ast.literal_eval(m.group(2)), fixed, tag)
        m = re.search(r"CENTER (\[.*\])", said)
        self.assertEqual(ast.literal_eval(m.group(1)), [18 - 640, 622 - 360])
        img = read_png(os.path.join(game, "shots", "layout.png"))
        red = model(False, {"row": 2, "col": 5, "w": 3})
        green = model(False, {"origin": "bottom_right"})
        for (x, y, w, h), colour in ((red, (255, 0, 0)), (green, (0, 255, 0))):
            for px, py in ((x, y), (x + w - 1, y + h - 1), (x + w // 2, y + h // 2)):
                self.assertEqual(img.at(px, py)[:3], colour, (px, py))
            for px, py in ((x - 1, y), (x + w, y), (x, y - 1), (x, y + h)):
                self.assertEqual(img.at(px, py)[:3], (0, 0, 0), (px, py))

    def test_the_debug_overlay(self):
        game = self.game({"app/main.rb": OVERLAY})
        r = self.run_rendered(game, timeout=90)
        self.assertEqual(r.status, 0, r.describe())
        img = read_png(os.path.join(game, "shots", "overlay.png"))
        # The left edge of the first column's cell borders, in white.
        self.assertEqual(img.at(18, 300)[:3], (255, 255, 255))
        self.assertEqual(img.at(20, 300)[:3], (40, 40, 40))
        # The bottom bar: black, with white text in its middle.
        bar = [img.at(x, 14 + 12)[:3] for x in range(300, 980)]
        self.assertIn((0, 0, 0), bar)
        self.assertTrue(any(min(p) > 200 for p in bar), "no text in the bottom bar")
