# Starfall: a shooter. Arrow keys or WASD (or a pad) fly the ship, Space (or
# the pad's A) fires. Enemies dive from the top; each one shot scores 10, each
# one that reaches you costs a life. After the third, fire starts again.
#
# Everything is drawn with :pixel, the engine's white 1 x 1 image, tinted and
# stretched: no image files. The sounds are made from numbers at start-up.

SHIP_SPEED = 8
FIRE_EVERY = 6          # ticks between shots while fire is held
STAR_COUNT = 1500

def tick args
  setup args if args.state.stars.nil?
  s = args.state
  if s.lives > 0
    fly args
    spawn_enemies args
    move_things args
    collide args
  elsif fire_pressed?(args) && s.over_at && args.tick_count - s.over_at > 60
    start_game args
  end
  update_particles args
  draw args
end

def setup args
  s = args.state
  # Stars: Arrays [x, y, w, h, path, angle, a], moved in place every tick.
  s.stars = Array.new(STAR_COUNT) do
    size = [1, 1, 1, 2, 2, 3].sample
    [rand(1280), rand(720), size, size, :pixel, 0, 60 + size * 60]
  end
  s.particles = []
  s.best = 0
  rate = 22050
  # A falling tone for a shot, and a burst of noise for an explosion.
  s.laser = Array.new(rate / 12) { |i| Math.sin(i * (0.35 - i * 0.00012)) * 0.25 * (1 - i * 12.0 / rate) }
  s.boom = Array.new(rate / 3) { |i| (rand * 2 - 1) * 0.5 * (1 - i * 3.0 / rate)**2 }
  s.sample_rate = rate
  s.sound_id = 0
  start_game args
end

def start_game args
  s = args.state
  s.ship = { x: 616, y: 60, w: 48, h: 48 }
  s.bullets = []
  s.enemies = []
  s.score = 0
  s.lives = 3
  s.shake = 0
  s.wave = 0
  s.next_wave_at = args.tick_count + 60
  s.last_shot_at = -100
  s.over_at = nil
end

def fire_pressed? args
  args.inputs.keyboard.key_down.space || args.inputs.controller_one.key_down.a
end

def fire_held? args
  args.inputs.keyboard.space || args.inputs.controller_one.a
end

def fly args
  s = args.state
  ship = s.ship
  ship.x = (ship.x + args.inputs.left_right * SHIP_SPEED).clamp(0, 1280 - ship.w)
  ship.y = (ship.y + args.inputs.up_down * SHIP_SPEED).clamp(0, 300)
  # Exhaust: a few short-lived particles every tick.
  3.times do
    s.particles << [ship.x + 20 + rand(8), ship.y - 8, 3, 3, :pixel, 0, 200, 255, 160, 60,
                    rand - 0.5, -2 - rand * 2]
  end
  return unless fire_held?(args) && args.tick_count - s.last_shot_at >= FIRE_EVERY

  s.last_shot_at = args.tick_count
  [-14, 14].each do |dx|
    s.bullets << { x: ship.x + ship.w / 2 + dx - 3, y: ship.y + ship.h, w: 6, h: 18 }
  end
  play args, s.laser, 0.5
end

# Each sound an entry of its own in args.audio; the engine removes it when it
# has played.
def play args, samples, gain
  args.state.sound_id += 1
  args.audio[:"sound_#{args.state.sound_id}"] = { input: [1, args.state.sample_rate, samples], gain: gain }
end

# A wave every few seconds, larger and faster each time.
def spawn_enemies args
  s = args.state
  return if args.tick_count < s.next_wave_at

  s.wave += 1
  count = 6 + s.wave * 2
  count.times do |i|
    s.enemies << { x: 80 + (i * 1120.0 / count) + rand(40), y: 740 + rand(200), w: 40, h: 40,
                   speed: 1.5 + s.wave * 0.25 + rand, phase: rand(360), hp: s.wave > 3 ? 2 : 1 }
  end
  s.next_wave_at = args.tick_count + 360
end

def move_things args
  s = args.state
  s.bullets.each { |b| b.y += 16 }
  s.bullets.reject! { |b| b.y > 720 }
  ship_x = s.ship.x
  s.enemies.each do |e|
    e.y -= e.speed
    # Sway, and lean towards the ship once low.
    e.x += Math.sin((args.tick_count * 3 + e.phase).to_radians) * 2
    e.x += (ship_x - e.x).clamp(-1, 1) if e.y < 400
  end
  s.stars.each do |star|
    star[1] -= star[2] * 0.8
    star[1] += 720 if star[1] < 0
  end
end

def collide args
  s = args.state
  hits = []
  # Every bullet against every enemy, in the engine's native code.
  Geometry.each_intersect_rect(s.bullets, s.enemies) { |b, e| hits << [b, e] }
  hits.each do |b, e|
    b.dead = true
    next if e.dead

    e.hp -= 1
    next if e.hp > 0

    e.dead = true
    s.score += 10
    explode args, e, [255, 170, 60], 40
  end
  s.bullets.reject!(&:dead)

  Geometry.find_all_intersect_rect(s.ship, s.enemies).each do |e|
    next if e.dead

    e.dead = true
    s.lives -= 1
    s.shake = 20
    explode args, s.ship, [120, 200, 255], 120
    game_over args if s.lives == 0
  end
  s.enemies.each do |e|
    next unless e.y < -40 && !e.dead

    e.dead = true
  end
  s.enemies.reject!(&:dead)
end

def game_over args
  s = args.state
  s.over_at = args.tick_count
  s.best = s.best.greater(s.score)
  puts "Game over: score #{s.score}, best #{s.best}"
end

def explode args, thing, colour, count
  s = args.state
  cx = thing.x + thing.w / 2
  cy = thing.y + thing.h / 2
  count.times do
    angle = rand * 2 * Math::PI
    speed = 1 + rand * 7
    s.particles << [cx, cy, 4, 4, :pixel, 0, 255, *colour, Math.cos(angle) * speed, Math.sin(angle) * speed]
  end
  s.shake = s.shake.greater(8)
  play args, s.boom, 0.7
end

# Particles are Arrays: [x, y, w, h, :pixel, angle, a, r, g, b, dx, dy]; the
# first ten are a sprite's, the last two the particle's own.
def update_particles args
  particles = args.state.particles
  particles.each do |p|
    p[0] += p[10]
    p[1] += p[11]
    p[11] -= 0.08
    p[6] -= 4
  end
  particles.reject! { |p| p[6] <= 0 }
end

def draw args
  s = args.state
  # The world goes into a render target, so that shaking the screen is moving
  # one sprite.
  world = args.outputs[:world]
  world.w = 1280
  world.h = 720
  world.background_color = [8, 10, 24]
  world.sprites << s.stars
  world.sprites << s.particles.map { |p| p.take(10) }
  s.bullets.each do |b|
    world.sprites << { x: b.x, y: b.y, w: b.w, h: b.h, path: :pixel, r: 255, g: 250, b: 150 }
  end
  s.enemies.each do |e|
    colour = e.hp > 1 ? [230, 60, 200] : [255, 80, 80]
    world.sprites << { x: e.x, y: e.y, w: e.w, h: e.h, path: :pixel, angle: 45,
                       r: colour[0], g: colour[1], b: colour[2] }
    world.sprites << { x: e.x + 14, y: e.y + 14, w: 12, h: 12, path: :pixel, r: 40, g: 0, b: 20 }
  end
  draw_ship world, s.ship if s.lives > 0

  dx = dy = 0
  if s.shake > 0
    dx = rand(s.shake * 2 + 1) - s.shake
    dy = rand(s.shake * 2 + 1) - s.shake
    s.shake -= 1
  end
  args.outputs.sprites << { x: dx, y: dy, w: 1280, h: 720, path: :world }

  out = args.outputs
  out.labels << { x: 20, y: 705, text: "Score #{s.score}", size_px: 30, r: 255, g: 255, b: 255 }
  out.labels << { x: 1260, y: 705, text: "Lives #{s.lives}", size_px: 30, alignment_enum: 2,
                  r: 255, g: 120, b: 120 }
  return if s.lives > 0

  out.labels << { x: 640, y: 420, text: "Game over", size_px: 64, alignment_enum: 1,
                  r: 255, g: 200, b: 80 }
  out.labels << { x: 640, y: 340, text: "Score #{s.score}   Best #{s.best}", size_px: 32,
                  alignment_enum: 1, r: 255, g: 255, b: 255 }
  out.labels << { x: 640, y: 290, text: "Fire to play again", size_px: 24, alignment_enum: 1,
                  r: 180, g: 190, b: 220 }
end

def draw_ship world, ship
  x = ship.x
  y = ship.y
  parts = [
    [x + 20, y, 8, 48, 200, 220, 255],        # body
    [x, y + 6, 48, 12, 120, 160, 255],        # wings
    [x + 4, y + 18, 8, 10, 120, 160, 255],
    [x + 36, y + 18, 8, 10, 120, 160, 255],
    [x + 21, y + 30, 6, 10, 40, 60, 120],     # cockpit
    [x + 18, y - 8, 12, 8, 255, 150, 40],     # flame
  ]
  parts.each do |px, py, w, h, r, g, b|
    world.sprites << { x: px, y: py, w: w, h: h, path: :pixel, r: r, g: g, b: b }
  end
end
