# Every drawing route into a scene: each output collection in Hash, Array and
# object form, render targets, and every FFI::Draw native called directly.
# The scene recorder (bench/scenes) writes what this packs, so a change to the
# packers can be checked byte for byte against the build before it.
class SceneBox
  attr_sprite

  def initialize x
    @x = x
    @y = 40
    @w = 20
    @h = 20
    @path = :pixel
    @r = 10
    @g = 20
    @b = 30
  end
end

class SceneCustom
  def draw_override ffi
    ffi.draw_solid 250, 10, 20, 20, 255, 0, 255, 255
  end
end

def tick args
  o = args.outputs
  t = args.tick_count
  o.background_color = [t % 255, 20, 30]
  o.solids << [10, 10, 20, 20, 255, 0, 0]
  o.solids << { x: 40, y: 10, w: 20, h: 20, r: 0, g: 255, b: 0, a: 128, blendmode_enum: 2, anchor_x: 0.5 }
  o.borders << [70, 10, 20, 20, 255, 0, 0]
  o.borders << { x: 100, y: 10, w: 20, h: 20, r: 1, g: 2, b: 3, anchor_y: 1 }
  o.lines << [130, 10, 150, 30, 0, 255, 0]
  o.lines << { x: 160, y: 20, x2: 180, y2: 20, r: 0, g: 255, b: 0, blendmode_enum: 3 }
  o.labels << [200, 100, "array label", 2, 1, 255, 0, 0]
  o.labels << { x: 200, y: 200, text: "hash label #{t}", size_px: 30, anchor_x: 0.5, anchor_y: 0.5,
                vertical_alignment_enum: 1, font: "font.ttf" }
  o.sprites << [220, 10, 20, 20, :pixel, t % 360, 255, 128, 128, 128]
  o.sprites << { x: 300, y: 300, w: 64, h: 64, path: "sprites/square.png", angle: t, flip_horizontally: true,
                 source_x: 1, source_y: 2, source_w: 30, source_h: 30, anchor_x: 0.5, scale_quality_enum: 1 }
  o.sprites << SceneBox.new(400)
  o.sprites << args.state.new_entity(:sq, x: 160, y: 10, w: 20, h: 20, path: :pixel, r: 255, g: 128, b: 0)
  o.sprites << { x: 10, y: 500, x2: 100, y2: 600, x3: 50, y3: 650, r: 255, g: 0, b: 0, r2: 0, g2: 255 }
  o.primitives << [100, 10, 20, 20, 255, 255, 0].solid
  o.primitives << { x: 130, y: 10, w: 20, h: 20, r: 0, g: 255, b: 255, primitive_marker: :border }
  o.primitives << { x: 1, y: 2, text: "primitive", primitive_marker: :label }
  o << SceneCustom.new
  o.static_solids << [280, 10, 20, 20, 255, 255, 255] if t == 0
  o.debug << [370, 10, 20, 20, 200, 100, 50].solid
  target = o[:tile]
  target.w = 20
  target.h = 20
  target.background_color = [10, 20, 30, 255]
  target.solids << [0, 0, 10, 10, 255, 0, 0]
  o.sprites << { x: 400, y: 10, w: 20, h: 20, path: :tile }

  d = $zel.ffi_draw
  d.draw_solid 1, 2, 3, 4, 5, 6, 7, 8
  d.draw_solid_2 1.5, 2, 3, 4, 5, 6, 7, nil, 2
  d.draw_solid_3 1, 2, 3, 4, 5, 6, 7, 255, 3, 0.5, 1
  d.draw_solid 1, 2, 3, 4, 5, 6, 7, 0
  d.draw_border 1, 2, 3, 4, 5, 6, 7, 8
  d.draw_border_2 1, 2, 3, 4, 5, 6, 7, 8, 0
  d.draw_border_3 1, 2, 3, 4, 5, 6, 7, 8, 1, -1, 2
  d.draw_line 1, 2, 3, 4, 5, 6, 7, 8
  d.draw_line 1, 2, 3, nil, 5, 6, 7, 8
  d.draw_line_2 1, 2, 3, 4, 5, 6, 7, nil, 4
  d.draw_label 1, 2, "one", 0, 1, 2, 3, 4, 5, nil
  d.draw_label_2 1, 2, "two", 0, 1, 2, 3, 4, 5, "font.ttf", 0
  d.draw_label_3 1, 2, "three", 0, 1, 2, 3, 4, 5, nil, 1, 2
  d.draw_label_4 1, 2, "four", 0, 1, 2, 3, 4, nil, nil, 1, 2, 33.5
  d.draw_label_5 1, 2, "five", 0, 1, 2, 3, 4, 5, nil, 1, 2, 33.5, 0.5, nil
  d.draw_triangle 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, nil, 0, 0, 1, 1, 2, 2, 1
  d.draw_triangle_2 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "sprites/square.png", 0, 0, 1, 1, 2, 2, 0, 11, nil, 13, 14
  d.draw_sprite 1, 2, 3, 4, "sprites/square.png"
  d.draw_sprite_2 1, 2, 3, 4, :pixel, 45, 128
  d.draw_sprite_6 1, 2, 3, 4, "sprites/square.png", 45, 255, 1, 2, 3, 0, 0, 8, 8, true, false, 0.5, 0.5,
                  1, 1, 10, 10, 2, 0.5, 0.5, 1
  d.draw_a11ys [{ a11y_id: "b", a11y_text: "Button", a11y_trait: "button", x: 1, y: 2, w: 3, h: 4 }, 5]
  d.set_window_title "scenes #{t}"
  d.set_window_size 1280, nil
  d.set_cursor nil, 1, 2
  d.toggle_cursor true
  d.set_scale_quality 1
  $zel.request_quit if t >= 200
end
