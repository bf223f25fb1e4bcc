# Tweetcarts: a whole game in one block. TICK { |args| ... } at the top of
# the game's main file runs the block every tick on a 160 x 90 canvas (the
# render target :scene, scaled up to fill the screen) with a 32-colour
# palette and one-word helpers: sld! (a rectangle), bg! (the background),
# scene!, slds!, slds, no_clear!, pixels!, color, pal, sin/cos in degrees, tc.
module Zel
  module Tweetcart
    PALETTE = [
      [0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38],
      [217, 160, 102], [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48],
      [55, 148, 110], [75, 105, 47], [82, 75, 36], [50, 60, 57], [63, 63, 116], [48, 96, 130],
      [91, 110, 225], [99, 155, 255], [95, 205, 228], [203, 219, 252], [255, 255, 255],
      [155, 173, 183], [132, 126, 135], [105, 106, 106], [89, 86, 82], [118, 66, 138],
      [172, 50, 50], [217, 87, 99], [215, 123, 186], [143, 151, 74], [138, 111, 48]
    ].freeze
    SCENE_W = 160
    SCENE_H = 90
    PIXEL_COUNT = SCENE_W * SCENE_H

    # The helpers, as methods of the top-level object only: a top-level def
    # would make every object answer them (and hide a Hash's :color).
    HELPERS = {
      scene!: lambda { |w = 1280, h = 720, scale = nil| Tweetcart.scene!(w, h, scale) },
      sld!: lambda { |*params| Tweetcart.sld!(*params) },
      slds!: lambda { |*os| Tweetcart.slds!(*os) },
      slds: lambda { Tweetcart.args.outputs[:scene].sprites },
      bg!: lambda { |*rgb| Tweetcart.bg!(*rgb) },
      no_clear!: lambda { |name = :scene| Tweetcart.args.outputs[name].clear_before_render = false },
      no_clr!: lambda { |name = :scene| Tweetcart.args.outputs[name].clear_before_render = false },
      pixels!: lambda { Tweetcart.args.state.tweetcart_state[:render_method] = :pixels },
      color: lambda { |n| Tweetcart.args.state.tweetcart_state[:pallet_number] = n },
      pal: lambda { $tweetcart_palette },
      sin: lambda { |d| Math.sin(d * Math::PI / 180.0) },
      cos: lambda { |d| Math.cos(d * Math::PI / 180.0) },
      sin_d: lambda { |d| Math.sin(d * Math::PI / 180.0) },
      cos_d: lambda { |d| Math.cos(d * Math::PI / 180.0) },
      sin_r: lambda { |r| Math.sin(r) },
      cos_r: lambda { |r| Math.cos(r) },
      tc: lambda { Kernel.tick_count },
    }.freeze

    class << self
      attr_reader :args, :block

      def install! block
        @block = block
        top = $top_level
        HELPERS.each do |name, body|
          top.define_singleton_method(name) { |*a| body.call(*a) }
        end
        top.define_singleton_method(:tick) { |args| Tweetcart.tick args }
      end

      def tick args
        @args = args
        scene = args.outputs[:scene]
        scene.transient!
        scene.width = SCENE_W
        scene.height = SCENE_H
        scene.background_color = [0, 0, 0, 0]
        state = args.state
        state.tweetcart_state ||= { pallet_number: 0, render_method: :scene }
        state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
        $tweetcart_palette ||= PALETTE.map(&:dup)
        filled = state.tweetcart_state[:render_method] == :pixels
        fill_pixels args if filled
        @block.call args
        method = state.tweetcart_state[:render_method]
        fill_pixels args if method == :pixels && !filled
        if method == :scene
          args.outputs.sprites << state.tweet_scene
        elsif method == :pixels
          args.outputs.primitives << { x: 0, y: 0, w: 1280, h: 720, path: :pixels }
        else
          raise "I don't know how to process $args.state.tweetcart_state with value #{state.tweetcart_state}"
        end
      end

      # The palette colour as an opaque pixel: alpha in the top byte, then
      # blue, green, red (signed, so it fits 32-bit Integers too).
      def pixel_value n
        r, g, b = $tweetcart_palette[n.to_i % 32]
        (b << 16 | g << 8 | r) - 16_777_216
      end

      # Filled before the block runs, so the block draws on top.
      def fill_pixels args
        pa = args.pixel_array(:pixels)
        pa.width = SCENE_W
        pa.height = SCENE_H
        pa.pixels = [pixel_value(args.state.tweetcart_state[:pallet_number])] * PIXEL_COUNT
      end

      def scene! w, h, scale
        grid = @args.grid
        if scale.nil?
          sx = grid.w.is_a?(Integer) && w.is_a?(Integer) ? grid.w.div(w) : grid.w / w
          sy = grid.h.is_a?(Integer) && h.is_a?(Integer) ? grid.h.div(h) : grid.h / h
          scale = [sx, sy].min
        end
        scale = 1 if scale < 1
        scene = @args.outputs[:scene]
        scene.width = w
        scene.height = h
        sprite = @args.state.tweet_scene
        sprite[:w] = w * scale
        sprite[:h] = h * scale
        sprite[:x] = (grid.w - sprite[:w]) / 2
        sprite[:y] = (grid.h - sprite[:h]) / 2
        sprite
      end

      def sld! *params
        x, y = params
        n = params.length
        if n == 2 && numbers?(params)
          w = h = 1
          colour = []
        elsif n == 3 && numbers?(params[0, 2]) && params[2].is_a?(Array)
          w = h = 1
          colour = params[2]
        elsif n == 4 && numbers?(params)
          w, h = params[2], params[3]
          colour = []
        elsif n == 5 && numbers?(params[0, 4]) && params[4].is_a?(Array)
          w, h = params[2], params[3]
          colour = params[4]
        elsif n >= 5 && numbers?(params)
          w, h = params[2], params[3]
          colour = params[4..7]
        else
          raise "I don't know how to render #{params} with reasonable defaults."
        end
        r = colour[0] || 255
        g = colour[1] || r
        b = colour[2] || g
        a = colour[3] || 255
        @args.outputs[:scene].sprites << { x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, path: :pixel }
      end

      def numbers? list
        list.all? { |v| v.is_a? Numeric }
      end

      def slds! *os
        if os[0].is_a? Numeric
          sld!(*os)
        else
          os.each { |o| sld!(*o) }
        end
      end

      def bg! *rgb
        r = rgb[0] || 255
        g = rgb[1] || r
        b = rgb[2] || g
        @args.outputs.background_color = [r, g, b]
      end
    end
  end
end

# A tweetcart's main file: TICK { |args| ... } in place of def tick args.
# Calling it again (a hot reload) replaces the block.
def TICK &block
  Zel::Tweetcart.install! block
  nil
end
