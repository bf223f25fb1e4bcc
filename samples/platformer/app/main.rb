# Flag Run: run right, jump the gaps, grab the coins, reach the flag.
# Arrow keys or A/D (or a pad's stick or D-pad) run; Space, Up or W (or the
# pad's A) jump; R starts over. The best time is kept in best_time.txt.
#
# The art is one atlas, sprites/atlas.png: 16 x 16 tiles side by side, drawn
# three times larger. tools/make_assets.py makes it and the sounds.

TILE = 48               # a tile on the screen, in points
GRAVITY = 0.9
JUMP_SPEED = 16.0
RUN_ACCEL = 0.9
RUN_MAX = 7.0
HERO_W = 30             # the hero's body; its picture is one tile
HERO_H = 42

# Which tile of the atlas each thing is (its column).
FRAME = { idle: 0, run1: 1, run2: 2, jump: 3, ground: 4, crate: 5, coin: 6, flag: 7 }

# The level, top row first: # ground, B crate, o coin, F flag, P start.
LEVEL = [
  "                                                                                ",
  "                                                                                ",
  "                                                                                ",
  "                                                                                ",
  "                                                                                ",
  "                                                                                ",
  "                o o o                  o o o o                   o o            ",
  "               BBBBBBB                BBBBBBBBB                 BBBBB           ",
  "                                                                                ",
  "                                                                                ",
  "           B                        B                         B                 ",
  " P o   o  BB   o    o    o   o     BB   o      o     o   o   BB     o         F ",
  "############   ##########   ###########    ##########   ########   #############",
  "############   ##########   ###########    ##########   ########   #############",
  "############   ##########   ###########    ##########   ########   #############",
]
ROWS = LEVEL.size
COLS = LEVEL[0].size

# The level as a Hash of solid tiles, { [col, row] => :ground or :crate }, row 0
# at the bottom, plus the coins, the start and the flag.
def parse_level
  solid = {}
  coins = []
  start = flag = nil
  LEVEL.each_with_index do |line, top_row|
    row = ROWS - 1 - top_row
    line.chars.each_with_index do |ch, col|
      case ch
      when "#" then solid[[col, row]] = :ground
      when "B" then solid[[col, row]] = :crate
      when "o" then coins << [col, row]
      when "P" then start = [col, row]
      when "F" then flag = [col, row]
      end
    end
  end
  { solid: solid, coins: coins, start: start, flag: flag }
end

def new_run args
  level = parse_level
  args.state.solid = level[:solid]
  args.state.coins = level[:coins]
  args.state.coin_count = level[:coins].size
  args.state.flag = level[:flag]
  args.state.hero = { x: level[:start][0] * TILE + (TILE - HERO_W) / 2, y: level[:start][1] * TILE,
                      dx: 0.0, dy: 0.0, on_ground: false, facing: 1, jump_buffer: 0 }
  args.state.run_ticks = 0
  args.state.finished = false
end

def tick args
  if args.state.hero.nil?
    new_run args
    args.state.best = ($zel.read_file("best_time.txt") || "").to_f
  end
  args.audio[:music] ||= { input: "sounds/music.wav", looping: true, gain: 0.35 }

  handle_input args
  move_hero args unless args.state.finished
  collect args
  draw args
end

def jump_pressed? args
  kb = args.inputs.keyboard
  kb.key_down.space || kb.key_down.up || kb.key_down.w || args.inputs.controller_one.key_down.a
end

def jump_held? args
  kb = args.inputs.keyboard
  kb.space || kb.up || kb.w || args.inputs.controller_one.a
end

def handle_input args
  if args.inputs.keyboard.key_down.r || (args.state.finished && jump_pressed?(args) &&
                                         args.state.run_ticks > 60)
    new_run args
    return
  end
  hero = args.state.hero
  # A jump pressed a little before landing still counts.
  hero.jump_buffer = jump_pressed?(args) ? 6 : hero.jump_buffer - 1
  hero.want = args.inputs.left_right
  hero.holding_jump = jump_held?(args)
end

def solid_at? args, col, row
  return true if col < 0 || col >= COLS
  args.state.solid.key?([col, row])
end

# The tiles a box overlaps, as columns and rows.
def tiles_under x, y, w, h
  cols = (x.div(TILE))..((x + w - 1).div(TILE))
  rows = (y.div(TILE))..((y + h - 1).div(TILE))
  [cols, rows]
end

def move_hero args
  hero = args.state.hero
  args.state.run_ticks += 1

  # Run: accelerate towards the wanted direction, slow down without one.
  if hero.want != 0
    hero.dx = (hero.dx + hero.want * RUN_ACCEL).clamp(-RUN_MAX, RUN_MAX)
    hero.facing = hero.want
  else
    hero.dx *= 0.75
    hero.dx = 0.0 if hero.dx.abs < 0.1
  end

  # Just after running off an edge a jump still counts, too.
  hero.air_ticks = hero.on_ground ? 0 : hero.air_ticks.to_i + 1
  if hero.jump_buffer > 0 && hero.air_ticks < 6 && hero.dy <= 0
    hero.dy = JUMP_SPEED
    hero.jump_buffer = 0
    hero.on_ground = false
    args.outputs.sounds << "sounds/jump.wav"
  end
  # Letting go of jump early makes a lower jump.
  hero.dy = hero.dy.lesser(6) if !hero.holding_jump && hero.dy > 6
  hero.dy = (hero.dy - GRAVITY).greater(-20)

  # Move on each axis in turn and push back out of any tile hit.
  hero.x += hero.dx
  cols, rows = tiles_under(hero.x, hero.y, HERO_W, HERO_H)
  rows.each do |row|
    if hero.dx > 0 && solid_at?(args, cols.last, row)
      hero.x = cols.last * TILE - HERO_W
      hero.dx = 0.0
    elsif hero.dx < 0 && solid_at?(args, cols.first, row)
      hero.x = (cols.first + 1) * TILE
      hero.dx = 0.0
    end
  end

  hero.y += hero.dy
  hero.on_ground = false
  cols, rows = tiles_under(hero.x, hero.y, HERO_W, HERO_H)
  cols.each do |col|
    if hero.dy < 0 && solid_at?(args, col, rows.first)
      hero.y = (rows.first + 1) * TILE
      hero.dy = 0.0
      hero.on_ground = true
    elsif hero.dy > 0 && solid_at?(args, col, rows.last)
      hero.y = rows.last * TILE - HERO_H
      hero.dy = 0.0
    end
  end

  # Fell into a gap: back to the start, the clock keeps running.
  if hero.y < -TILE * 2
    start = parse_level[:start]
    hero.x = start[0] * TILE
    hero.y = start[1] * TILE
    hero.dx = hero.dy = 0.0
  end
end

def collect args
  hero = args.state.hero
  box = { x: hero.x, y: hero.y, w: HERO_W, h: HERO_H }
  got = args.state.coins.select do |col, row|
    Geometry.intersect_rect?(box, { x: col * TILE + 12, y: row * TILE + 8, w: 24, h: 32 })
  end
  unless got.empty?
    args.state.coins -= got
    args.outputs.sounds << "sounds/coin.wav"
  end

  col, row = args.state.flag
  flag = { x: col * TILE, y: row * TILE, w: TILE, h: TILE }
  return if args.state.finished || !Geometry.intersect_rect?(box, flag)

  args.state.finished = true
  seconds = (args.state.run_ticks / 60.0).round(2)
  args.state.last_time = seconds
  args.state.new_best = args.state.best == 0 || seconds < args.state.best
  if args.state.new_best
    args.state.best = seconds
    $zel.write_file "best_time.txt", seconds.to_s
  end
  collected = args.state.coin_count - args.state.coins.size
  puts "Finished in #{seconds} s with #{collected} of #{args.state.coin_count} coins (best #{args.state.best} s)"
  args.outputs.sounds << "sounds/win.wav"
end

# A sprite of the atlas at a place in the level.
def tile_sprite frame, x, y, extra = {}
  { x: x, y: y, w: TILE, h: TILE, path: "sprites/atlas.png",
    tile_x: FRAME[frame] * 16, tile_y: 0, tile_w: 16, tile_h: 16 }.merge(extra)
end

def hero_frame args
  hero = args.state.hero
  return :jump unless hero.on_ground
  return :idle if hero.dx.abs < 0.5

  (args.state.run_ticks / 6).to_i.even? ? :run1 : :run2
end

def draw args
  hero = args.state.hero
  out = args.outputs
  out.background_color = [108, 170, 255]
  camera = (hero.x + HERO_W / 2 - 640).clamp(0, COLS * TILE - 1280)

  # Only the columns on the screen.
  first = camera.div(TILE)
  (first..(first + 1280 / TILE + 1)).each do |col|
    ROWS.times do |row|
      kind = args.state.solid[[col, row]]
      out.sprites << tile_sprite(kind, col * TILE - camera, row * TILE) if kind
    end
  end
  args.state.coins.each do |col, row|
    bob = 4 * Math.sin((args.tick_count + col * 10) / 10.0)
    out.sprites << tile_sprite(:coin, col * TILE - camera, row * TILE + bob)
  end
  col, row = args.state.flag
  out.sprites << tile_sprite(:flag, col * TILE - camera, row * TILE)
  out.sprites << tile_sprite(hero_frame(args), hero.x - (TILE - HERO_W) / 2 - camera, hero.y,
                             flip_horizontally: hero.facing < 0)

  draw_minimap args, camera
  draw_text args
end

# The whole level, small, in the top-right corner: a render target drawn
# again in every tick, then used as a sprite.
def draw_minimap args, camera
  scale = 3
  map = args.outputs[:minimap]
  map.w = COLS * scale
  map.h = ROWS * scale
  map.background_color = [20, 30, 60, 200]
  args.state.solid.each do |(col, row), kind|
    colour = kind == :ground ? [120, 80, 50] : [200, 150, 90]
    map.solids << { x: col * scale, y: row * scale, w: scale, h: scale,
                    r: colour[0], g: colour[1], b: colour[2] }
  end
  args.state.coins.each do |col, row|
    map.solids << { x: col * scale, y: row * scale, w: scale, h: scale, r: 255, g: 214, b: 64 }
  end
  hero = args.state.hero
  map.solids << { x: hero.x * scale / TILE, y: hero.y * scale / TILE, w: scale, h: scale * 2,
                  r: 255, g: 60, b: 60 }
  map.borders << { x: camera * scale / TILE, y: 0, w: 1280 * scale / TILE, h: ROWS * scale,
                   r: 255, g: 255, b: 255 }
  args.outputs.sprites << { x: 1260 - map.w * 2, y: 700 - map.h * 2, w: map.w * 2, h: map.h * 2,
                            path: :minimap }
end

def draw_text args
  out = args.outputs
  seconds = args.state.finished ? args.state.last_time : (args.state.run_ticks / 60.0).round(1)
  coins = args.state.coin_count - args.state.coins.size
  out.labels << { x: 20, y: 700, text: "Time #{seconds}", size_px: 28, r: 255, g: 255, b: 255 }
  out.labels << { x: 20, y: 664, text: "Coins #{coins}/#{args.state.coin_count}", size_px: 28,
                  r: 255, g: 230, b: 90 }
  best = args.state.best > 0 ? "Best #{args.state.best} s" : "No best time yet"
  out.labels << { x: 20, y: 628, text: best, size_px: 22, r: 230, g: 240, b: 255 }
  return unless args.state.finished

  # A primitive, so that the panel covers the sprites (solids are drawn under them).
  out.primitives << { x: 340, y: 250, w: 600, h: 220, r: 20, g: 30, b: 60, a: 230,
                      primitive_marker: :solid }
  title = args.state.new_best ? "New best time!" : "Flag reached"
  out.labels << { x: 640, y: 440, text: title, size_px: 48, alignment_enum: 1,
                  r: 255, g: 230, b: 90 }
  out.labels << { x: 640, y: 370, text: "#{args.state.last_time} s", size_px: 40, alignment_enum: 1,
                  r: 255, g: 255, b: 255 }
  out.labels << { x: 640, y: 310, text: "Jump to run again", size_px: 24, alignment_enum: 1,
                  r: 200, g: 210, b: 230 }
end
