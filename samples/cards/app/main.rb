# Pairs: turn two cards; if they match they stay up. Find all eight pairs in
# as few moves as you can.
#
# Mouse: click. Keyboard: arrows move the focus, Enter or Space picks, Escape
# goes back to the menu. Pad: D-pad and A, B for the menu.
#
# Everything is placed on the layout grid (Layout.rect), so the same code
# fills a landscape and a portrait screen; every button and card is described
# to screen readers through args.outputs.a11y.

FACES = [
  ["A", [230, 80, 80]], ["B", [240, 160, 40]], ["C", [230, 210, 60]], ["D", [90, 190, 90]],
  ["E", [70, 170, 220]], ["F", [120, 110, 230]], ["G", [210, 100, 200]], ["H", [150, 150, 150]],
]
FACE_NAMES = %w[apple banana cherry date elderberry fig grape hazelnut]
MENU = [[:play, "Play"], [:turn, "Turn the screen"], [:quit, "Quit"]]

def tick args
  args.state.screen ||= :menu
  args.state.focus ||= 0
  if args.state.screen == :menu
    menu_tick args
  else
    game_tick args
  end
end

# ---- Input shared by both screens ---------------------------------------------

def pressed args, *names
  kb = args.inputs.keyboard.key_down
  pad = args.inputs.controller_one.key_down
  names.any? { |n| kb.send(n) } || pad_pressed(pad, names)
end

def pad_pressed pad, names
  (names.include?(:enter) && pad.a) || (names.include?(:escape) && pad.b) ||
    (names.include?(:up) && pad.up) || (names.include?(:down) && pad.down) ||
    (names.include?(:left) && pad.left) || (names.include?(:right) && pad.right)
end

# The index of the rectangle clicked this tick, or nil.
def clicked args, rects
  click = args.inputs.mouse.click
  return nil unless click

  rects.index { |r| args.inputs.mouse.inside_rect?(r) }
end

def button args, rect, text, focused
  colour = focused ? [60, 120, 220] : [40, 50, 80]
  args.outputs.solids << rect.merge(r: colour[0], g: colour[1], b: colour[2])
  args.outputs.borders << rect.merge(r: 255, g: 220, b: 90) if focused
  args.outputs.labels << { x: rect[:center_x], y: rect[:center_y], text: text,
                           size_px: Layout.font_size_med, anchor_x: 0.5, anchor_y: 0.5,
                           r: 255, g: 255, b: 255 }
end

def title args, text, row
  rect = Layout.rect(row: row, col: 0, w: Layout.col_count, h: 1)
  args.outputs.labels << { x: rect[:center_x], y: rect[:center_y], text: text,
                           size_px: Layout.font_size_xl, anchor_x: 0.5, anchor_y: 0.5,
                           r: 255, g: 230, b: 150 }
  args.outputs.a11y[:title] = { a11y_text: text, a11y_trait: :label,
                                x: rect[:x], y: rect[:y] + rect[:h] }
end

# ---- The menu -----------------------------------------------------------------

def menu_rects
  cols = Layout.col_count
  MENU.each_with_index.map do |_, i|
    Layout.rect(row: Layout.row_count / 2 - 2 + i * 2, col: cols / 2 - 4, w: 8, h: 1.5)
  end
end

def menu_tick args
  s = args.state
  args.outputs.background_color = [22, 26, 44]
  title args, "Pairs", 1
  rects = menu_rects
  s.focus = (s.focus - 1) % MENU.size if pressed(args, :up)
  s.focus = (s.focus + 1) % MENU.size if pressed(args, :down)
  chosen = clicked(args, rects)
  s.focus = chosen if chosen
  chosen ||= s.focus if pressed(args, :enter, :space)

  MENU.each_with_index do |(id, text), i|
    button args, rects[i], text, i == s.focus
    args.outputs.a11y[id] = { a11y_text: text, a11y_trait: :button }.merge(rects[i].slice(:x, :y, :w, :h))
  end
  args.outputs.labels << { x: 20, y: 30, text: "#{args.grid.w} x #{args.grid.h}", size_px: 18,
                           r: 120, g: 130, b: 160 }

  case chosen && MENU[chosen][0]
  when :play then new_game args
  when :turn then $zel.toggle_orientation
  when :quit then $zel.request_quit
  end
end

# ---- The game -----------------------------------------------------------------

def new_game args
  s = args.state
  s.screen = :game
  s.cards = (0...8).flat_map { |f| [f, f] }.shuffle.map { |f| { face: f, up: false, found: false } }
  s.turned = []
  s.moves = 0
  s.hide_at = nil
  s.focus = 0
  s.won = false
end

# Four by four cards, centred on whichever grid the screen has.
def card_rects
  step = 2.5
  col0 = (Layout.col_count - (3 * step + 2)) / 2
  row0 = Layout.portrait? ? 6 : 1.75
  (0...16).map do |i|
    Layout.rect(row: row0 + (i / 4) * step, col: col0 + (i % 4) * step, w: 2, h: 2)
  end
end

def game_tick args
  s = args.state
  args.outputs.background_color = [18, 60, 40]
  if pressed(args, :escape)
    s.screen = :menu
    s.focus = 0
    return
  end
  rects = card_rects
  move_focus args
  picked = clicked(args, rects)
  s.focus = picked if picked
  picked ||= s.focus if pressed(args, :enter, :space)

  # Two unmatched cards stay up for a moment, then turn back.
  if s.hide_at && args.tick_count >= s.hide_at
    s.turned.each { |c| c.up = false }
    s.turned = []
    s.hide_at = nil
  end
  turn args, s.cards[picked] if picked && !s.won

  s.cards.each_with_index { |card, i| draw_card args, card, rects[i], i, i == s.focus }
  status = s.won ? "All pairs in #{s.moves} moves!" : "Moves #{s.moves}"
  row = Layout.portrait? ? 2 : 0
  title args, status, row
end

def move_focus args
  s = args.state
  col = s.focus % 4
  row = s.focus / 4
  col = (col - 1) % 4 if pressed(args, :left)
  col = (col + 1) % 4 if pressed(args, :right)
  row = (row - 1) % 4 if pressed(args, :up)
  row = (row + 1) % 4 if pressed(args, :down)
  s.focus = row * 4 + col
end

def turn args, card
  s = args.state
  return if card.up || card.found || s.hide_at

  card.up = true
  s.turned << card
  return if s.turned.size < 2

  s.moves += 1
  a, b = s.turned
  if a.face == b.face
    a.found = b.found = true
    s.turned = []
    args.outputs.a11y[:pair] = { a11y_text: "Pair of #{FACE_NAMES[a.face]}s found", a11y_trait: :notification }
    return unless s.cards.all?(&:found)

    s.won = true
    puts "Won in #{s.moves} moves"
    args.outputs.a11y[:won] = { a11y_text: "All pairs found in #{s.moves} moves", a11y_trait: :notification }
  else
    s.hide_at = args.tick_count + 45
  end
end

def draw_card args, card, rect, index, focused
  shown = card.up || card.found
  back = shown ? [245, 240, 225] : [60, 80, 160]
  args.outputs.solids << rect.merge(r: back[0], g: back[1], b: back[2])
  if shown
    letter, colour = FACES[card.face]
    args.outputs.solids << { x: rect[:x] + 10, y: rect[:y] + 10, w: rect[:w] - 20, h: rect[:h] - 20,
                             r: colour[0], g: colour[1], b: colour[2], a: card.found ? 120 : 255 }
    args.outputs.labels << { x: rect[:center_x], y: rect[:center_y], text: letter,
                             size_px: Layout.font_size_xl, anchor_x: 0.5, anchor_y: 0.5,
                             r: 30, g: 30, b: 40 }
  else
    args.outputs.borders << { x: rect[:x] + 8, y: rect[:y] + 8, w: rect[:w] - 16, h: rect[:h] - 16,
                              r: 140, g: 160, b: 230 }
  end
  if focused
    args.outputs.borders << rect.merge(r: 255, g: 220, b: 90)
    args.outputs.borders << { x: rect[:x] - 3, y: rect[:y] - 3, w: rect[:w] + 6, h: rect[:h] + 6,
                              r: 255, g: 220, b: 90 }
  end
  state = card.found ? "#{FACE_NAMES[card.face]}, matched" : shown ? FACE_NAMES[card.face] : "face down"
  args.outputs.a11y["card_#{index}"] = { a11y_text: "Card #{index + 1}, #{state}", a11y_trait: :button }
                                         .merge(rect.slice(:x, :y, :w, :h))
end
