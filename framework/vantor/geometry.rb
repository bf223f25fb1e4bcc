# Geometry functions live in Zel::Geometry (also Geometry, args.geometry and
# $geometry). The rectangle-intersection family (intersect_rect?,
# find_intersect_rect, find_all_intersect_rect, the quad-tree searches,
# find_collisions, each_intersect_rect) is native and added by the engine at
# start-up; the rest is here.
#
# Each function is a module function; classes that include the module (Hash,
# entities, MousePoint, AttrRect) and marked array primitives also get it as
# an instance method with the receiver as the first argument. Attribute
# access wins over those: without arguments, a Hash or entity that holds a
# value under the name answers that value.
module Zel
  module Geometry
    # Insertion stops dividing a quad tree at this depth: a zero-size
    # rectangle on a child's corner would fit ever smaller children.
    QUADTREE_MAX_DEPTH = 16

    QUADTREE_CHILDREN = [:top_left, :top_right, :bottom_left, :bottom_right]

    # ------------------------------------------------ reading shapes

    # Integers past this magnitude are read as Floats: the functions multiply
    # differences of coordinates and add the products, which overflows the
    # interpreter's 64-bit Integers past about 3e9.
    WIDE_INTEGER = 1 << 29

    def self.__number__ value, name, shape
      if value.is_a?(Integer)
        return value < WIDE_INTEGER && value > -WIDE_INTEGER ? value : value.to_f
      end
      return value if value.is_a?(Numeric) && !(value.is_a?(Float) && value.nan?)
      raise ArgumentError, "#{shape.inspect} has no number for #{name} (got #{value.inspect})."
    end

    # The value named key of a Hash, an array (a marked primitive through its
    # accessor, a plain array at index) or any object answering key.
    def self.__field__ o, key, index
      if o.is_a?(Hash)
        o[key]
      elsif o.is_a?(Array)
        o.respond_to?(key) ? o.__send__(key) : o[index]
      elsif o.respond_to?(key)
        o.__send__(key)
      end
    end

    def self.__point__ p
      raise ArgumentError, "a point must not be nil." if p.nil?
      [__number__(__field__(p, :x, 0), :x, p), __number__(__field__(p, :y, 1), :y, p)]
    end

    def self.__rect__ r
      raise ArgumentError, "a rect must not be nil." if r.nil?
      x, y = __point__ r
      [x, y, __number__(__field__(r, :w, 2), :w, r), __number__(__field__(r, :h, 3), :h, r)]
    end

    # [left, bottom, w, h] with the rectangle's anchors applied.
    def self.__anchored__ r
      x, y, w, h = __rect__ r
      ax = __field__(r, :anchor_x, 99)
      ay = __field__(r, :anchor_y, 99)
      ax = 0 unless ax.is_a?(Numeric)
      ay = 0 unless ay.is_a?(Numeric)
      [x - w * ax, y - h * ay, w, h]
    end

    def self.__line__ l
      raise ArgumentError, "a line must not be nil." if l.nil?
      x, y = __point__ l
      [x, y, __number__(__field__(l, :x2, 2), :x2, l), __number__(__field__(l, :y2, 3), :y2, l)]
    end

    # The shape given back with new values: a Hash merged, anything else as a
    # new Hash of its rectangle (or point) with the values.
    def self.__with__ shape, values
      return shape.merge(values) if shape.is_a?(Hash)
      base = { x: __field__(shape, :x, 0), y: __field__(shape, :y, 1) }
      w = __field__(shape, :w, 2)
      h = __field__(shape, :h, 3)
      base[:w] = w if w
      base[:h] = h if h
      base.merge(values)
    end

    # Runs the block; an error leaves with the function's name and arguments
    # in front of its message.
    def self.__guard__ name, *args
      yield
    rescue => e
      raise e.class, ":#{name} failed for #{args.map(&:to_s).join(' ')}.\n#{e.message}"
    end

    # ------------------------------------------------ quad trees

    # The box spanning every rectangle's anchored edges.
    def self.quadtree_bounding_box rects
      return { x: 0, y: 0, w: 0, h: 0 } if rects.nil? || rects.empty?
      left = bottom = right = top = nil
      rects.each do |r|
        next if r.nil?
        l, b, w, h = __anchored__ r
        left = l if left.nil? || l < left
        bottom = b if bottom.nil? || b < bottom
        right = l + w if right.nil? || l + w > right
        top = b + h if top.nil? || b + h > top
      end
      return { x: 0, y: 0, w: 0, h: 0 } if left.nil?
      { x: left, y: bottom, w: right - left, h: top - bottom }
    end

    def self.quadtree_create rects
      root = { bounding_box: quadtree_bounding_box(rects), rects: [] }
      (rects || []).each { |r| quadtree_insert_rect root, r unless r.nil? }
      root
    end

    # Inserts into the first child that holds the rectangle entirely, down
    # to the depth limit; the node given keeps whatever no child takes, also
    # a rectangle reaching past its box (found by the searches all the same).
    def self.quadtree_insert_rect node, rect
      __quadtree_insert__ node, rect, __anchored__(rect), 0
      node
    end

    # A loop, not a return from inside an each block: leaving a recursive
    # method from a block can leave the block's environment pointing into the
    # interpreter's stack after the stack has moved.
    def self.__quadtree_insert__ node, rect, edges, depth
      l, b, w, h = edges
      while depth < QUADTREE_MAX_DEPTH
        __quadtree_split__ node unless node[:top_left]
        into = nil
        i = 0
        while into.nil? && i < 4
          child = node[QUADTREE_CHILDREN[i]]
          box = child[:bounding_box]
          if l >= box[:x] && l + w <= box[:x] + box[:w] && b >= box[:y] && b + h <= box[:y] + box[:h]
            into = child
          end
          i += 1
        end
        break if into.nil?
        node = into
        depth += 1
      end
      node[:rects] << rect
    end

    def self.__quadtree_split__ node
      box = node[:bounding_box]
      w = box[:w] / 2
      h = box[:h] / 2
      x = box[:x]
      y = box[:y]
      node[:top_left] = { bounding_box: { x: x, y: y + h, w: w, h: h }, rects: [] }
      node[:top_right] = { bounding_box: { x: x + w, y: y + h, w: w, h: h }, rects: [] }
      node[:bottom_left] = { bounding_box: { x: x, y: y, w: w, h: h }, rects: [] }
      node[:bottom_right] = { bounding_box: { x: x + w, y: y, w: w, h: h }, rects: [] }
    end

    # ------------------------------------------------ rectangles

    def self.inside_rect? inner, outer, tolerance = 0.0
      return nil if inner.nil? || outer.nil?
      __guard__(:inside_rect?, "inner_rect:", inner, "outer_rect:", outer) do
        t = tolerance || 0.0
        il, ib, iw, ih = __anchored__ inner
        ol, ob, ow, oh = __anchored__ outer
        il + t >= ol - t && il + iw - t <= ol + ow + t && ib + t >= ob - t && ib + ih - t <= ob + oh + t
      end
    end

    # The rectangle scaled by percentage around an anchor point given as
    # fractions of its size (0, 0: the bottom-left corner stays; 0.5, 0.5:
    # the centre stays). One anchor serves both axes.
    def self.scale_rect rect, percentage, *anchors
      ax = anchors[0] || 0
      ay = anchors[1] || ax
      scale_rect_extended rect, percentage_x: percentage, percentage_y: percentage,
                                anchor_x: ax, anchor_y: ay
    end

    def self.scale_rect_extended rect, percentage_x: 1, percentage_y: 1, anchor_x: 0, anchor_y: 0
      __guard__(:scale_rect_extended, rect, percentage_x, percentage_y, anchor_x, anchor_y) do
        x, y, w, h = __rect__ rect
        nw = w * __number__(percentage_x, :percentage_x, rect)
        nh = h * __number__(percentage_y, :percentage_y, rect)
        __with__ rect, x: x + (w - nw) * anchor_x, y: y + (h - nh) * anchor_y, w: nw, h: nh
      end
    end

    # rect moved so that its centre is other's centre (the _x and _y forms
    # move it on one axis).
    def self.center_inside_rect rect, other
      __center_inside__ :center_inside_rect, rect, other, true, true
    end

    def self.center_inside_rect_x rect, other
      __center_inside__ :center_inside_rect_x, rect, other, true, false
    end

    def self.center_inside_rect_y rect, other
      __center_inside__ :center_inside_rect_y, rect, other, false, true
    end

    def self.__center_inside__ name, rect, other, on_x, on_y
      __guard__(name, rect, other) do
        x, y, w, h = __rect__ rect
        ox, oy, ow, oh = __rect__ other
        values = {}
        values[:x] = ox + (ow - w) / 2.0 if on_x
        values[:y] = oy + (oh - h) / 2.0 if on_y
        __with__ rect, values
      end
    end

    def self.rect_to_line rect
      __guard__(:rect_to_line, rect) do
        x, y, w, h = __rect__ rect
        { x: x, y: y, x2: x + w - 1, y2: y + h }
      end
    end

    # The rectangle a line spans, at least min_w wide and min_h high.
    def self.line_to_rect line, min_w: 0, min_h: 0
      __guard__(:line_to_rect, line) do
        x, y, x2, y2 = __line__ line
        { x: [x, x2].min, y: [y, y2].min, w: [(x2 - x).abs, min_w].max, h: [(y2 - y).abs, min_h].max }
      end
    end

    def self.line_rect line, min_w: 0, min_h: 0
      line_to_rect line, min_w: min_w, min_h: min_h
    end

    def self.shift_line line, x, y
      __guard__(:shift_line, line, x, y) do
        lx, ly, lx2, ly2 = __line__ line
        __with__ line, x: lx + x, y: ly + y, x2: lx2 + x, y2: ly2 + y
      end
    end

    def self.rect_center_point rect
      __guard__(:rect_center_point, rect) do
        l, b, w, h = __anchored__ rect
        { x: l + w / 2.0, y: b + h / 2.0 }
      end
    end

    # The centre of a line (anything with x2 and y2) or of a rectangle.
    def self.center shape
      return line_center_point(shape) if __field__(shape, :x2, 99) && __field__(shape, :y2, 99)
      rect_center_point shape
    end

    # x, y, w and h with the anchors applied (missing values count as 0).
    def self.rect_props rect
      __guard__(:rect_props, rect) do
        x = __field__(rect, :x, 0) || 0
        y = __field__(rect, :y, 1) || 0
        w = __field__(rect, :w, 2) || 0
        h = __field__(rect, :h, 3) || 0
        ax = __field__(rect, :anchor_x, 99) || 0
        ay = __field__(rect, :anchor_y, 99) || 0
        { x: x - w * ax, y: y - h * ay, w: w, h: h }
      end
    end

    def self.rect? o
      return false if o.nil?
      [[:x, 0], [:y, 1], [:w, 2], [:h, 3]].all? { |k, i| __field__(o, k, i).is_a?(Numeric) }
    end

    def self.circle? o
      return false if o.nil? || o.is_a?(Array)
      [:x, :y, :radius].all? { |k| __field__(o, k, 99).is_a?(Numeric) }
    end

    # The circle around the rectangle's centre reaching its longer side.
    def self.rect_to_circle rect
      __guard__(:rect_to_circle, rect) do
        l, b, w, h = __anchored__ rect
        { x: l + w / 2.0, y: b + h / 2.0, radius: [w, h].max / 2.0 }
      end
    end

    # Deprecated: a square rectangle of the given size anchored at x, y.
    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      Zel::Log.puts_once :geometry_to_square,
                         "* WARNING: ~Geometry.to_square~ is deprecated. Write the rectangle " \
                         "instead: { x: x - size * anchor_x, y: y - size * anchor_y, w: size, h: size }."
      anchor_y ||= anchor_x
      { x: x - size * anchor_x, y: y - size * anchor_y, w: size, h: size }
    end

    def self.intersects_rect? *_args
      raise ArgumentError, "* ERROR: ~intersects_rect?~ has been deprecated. Use ~intersect_rect?~ " \
                           "(without the s) instead."
    end

    # ------------------------------------------------ points and angles

    def self.distance p1, p2
      __guard__(:distance, p1, p2) { Math.sqrt(__distance_squared__(p1, p2)) }
    end

    def self.distance_squared p1, p2
      __guard__(:distance_squared, p1, p2) { __distance_squared__ p1, p2 }
    end

    def self.__distance_squared__ p1, p2
      x1, y1 = __point__ p1
      x2, y2 = __point__ p2
      (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)
    end

    # Degrees in [0, 360) of a direction dx, dy: 0 along +x, counter-clockwise.
    # Rounded to 10 decimals, so that the interpreter's shortened Floats still
    # give 90.0 straight up and 45.0 on the diagonal.
    def self.__degrees__ dy, dx
      a = (Math.atan2(dy, dx) * 180.0 / Math::PI).round(10)
      a += 360.0 if a < 0
      a >= 360.0 ? 0.0 : a
    end

    # The direction from start to end.
    def self.angle start_point, end_point
      __guard__(:angle, start_point, end_point) do
        x1, y1 = __point__ start_point
        x2, y2 = __point__ end_point
        __degrees__ y2 - y1, x2 - x1
      end
    end

    def self.angle_to start_point, end_point
      angle start_point, end_point
    end

    def self.angle_from start_point, end_point
      angle end_point, start_point
    end

    # The turn from a1 to a2 in (-180, 180].
    def self.angle_delta a1, a2
      ((a2 % 360 - a1 % 360 + 180) % 360) - 180
    end

    def self.angle_within_range? test_angle, target_angle, range
      angle_delta(target_angle, test_angle).abs <= range
    end

    # 1 to turn counter-clockwise towards target by the short way, -1
    # clockwise, 0 when already there.
    def self.angle_turn_direction angle, target_angle
      d = target_angle % 360 - angle % 360
      d -= 360 if d > 180
      d += 360 if d < -180
      d <=> 0
    end

    def self.rotate_point point, angle, around = nil
      __guard__(:rotate_point, point, angle, around) do
        px, py = __point__ point
        cx, cy = around ? __point__(around) : [0, 0]
        a = angle * Math::PI / 180.0
        c = Math.cos a
        s = Math.sin a
        __with__ point, x: (px - cx) * c - (py - cy) * s + cx, y: (px - cx) * s + (py - cy) * c + cy
      end
    end

    def self.point_inside_circle? point, center, radius = nil
      __guard__(:point_inside_circle?, point, center, radius) do
        px, py = __point__ point
        cx, cy = __point__ center
        r = __number__(radius || __field__(center, :radius, 2), :radius, center)
        (px - cx) * (px - cx) + (py - cy) * (py - cy) < r * r
      end
    end

    # Circles (x, y, radius) that overlap.
    def self.intersect_circle? circle_one, circle_two
      __guard__(:intersect_circle?, circle_one, circle_two) do
        x1, y1 = __point__ circle_one
        x2, y2 = __point__ circle_two
        r = __number__(__field__(circle_one, :radius, 2), :radius, circle_one) +
            __number__(__field__(circle_two, :radius, 2), :radius, circle_two)
        (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1) < r * r
      end
    end

    # Whether the segment passes within the circle's radius of its centre.
    def self.circle_intersect_line? circle, line
      __guard__(:circle_intersect_line?, circle, line) do
        cx, cy = __point__ circle
        r = __number__(__field__(circle, :radius, 2), :radius, circle)
        x1, y1, x2, y2 = __line__ line
        dx = x2 - x1
        dy = y2 - y1
        len2 = dx * dx + dy * dy
        t = len2 == 0 ? 0 : ((cx - x1) * dx + (cy - y1) * dy) / len2.to_f
        t = 0 if t < 0
        t = 1 if t > 1
        nx = x1 + t * dx - cx
        ny = y1 + t * dy - cy
        nx * nx + ny * ny <= r * r
      end
    end

    # ------------------------------------------------ lines

    def self.line_slope line, replace_infinity: nil
      __guard__(:line_slope, line) do
        x, y, x2, y2 = __line__ line
        if y2 == y
          0
        elsif x2 == x
          inf = replace_infinity
          inf = line[:replace_infinity] if inf.nil? && line.is_a?(Hash)
          inf = Float::INFINITY if inf.nil?
          y2 < y ? -inf : inf
        else
          (y2 - y) / (x2 - x).to_f
        end
      end
    end

    # Where the line crosses x = 0; nil for a vertical line.
    def self.line_y_intercept line, replace_infinity: nil
      __guard__(:line_y_intercept, line) do
        x, y, x2, = __line__ line
        if x2 == x && replace_infinity.nil?
          nil
        else
          y - line_slope(line, replace_infinity: replace_infinity) * x
        end
      end
    end

    # The line's direction as a vector of length 1 (x the run, y the rise).
    def self.line_rise_run line
      __guard__(:line_rise_run, line) do
        x, y, x2, y2 = __line__ line
        vec2_normalize x: x2 - x, y: y2 - y
      end
    end

    def self.line_angle line
      __guard__(:line_angle, line) do
        x, y, x2, y2 = __line__ line
        __degrees__ y2 - y, x2 - x
      end
    end

    def self.line_length line
      __guard__(:line_length, line) do
        x, y, x2, y2 = __line__ line
        Math.sqrt((x2 - x) * (x2 - x) + (y2 - y) * (y2 - y))
      end
    end

    def self.line_center_point line
      __guard__(:line_center_point, line) do
        x, y, x2, y2 = __line__ line
        { x: (x + x2) / 2.0, y: (y + y2) / 2.0 }
      end
    end

    def self.line_horizontal? line
      __guard__(:line_horizontal?, line) { (l = __line__(line))[1] == l[3] }
    end

    def self.line_vertical? line
      __guard__(:line_vertical?, line) { (l = __line__(line))[0] == l[2] }
    end

    def self.line_vec2 line
      __guard__(:line_vec2, line) do
        x, y, x2, y2 = __line__ line
        { x: x2 - x, y: y2 - y }
      end
    end

    # The line's left-hand normal of length 1.
    def self.line_normal line
      __guard__(:line_normal, line) { vec2_normal line_rise_run(line) }
    end

    # The angle in degrees from the second line to the first, in [-90, 90);
    # vertical lines included.
    def self.angle_between_lines line_one, line_two
      __guard__(:angle_between_lines, line_one, line_two) do
        d = line_angle(line_one) - line_angle(line_two)
        ((d + 90) % 180) - 90
      end
    end

    # :on, :left or :right: the side of the line (endpoints taken left to
    # right) the point lies on.
    def self.ray_test point, line
      __guard__(:ray_test, point, line) do
        px, py = __point__ point
        x1, y1, x2, y2 = __line__ line
        x1, y1, x2, y2 = x2, y2, x1, y1 if x2 < x1 || (x2 == x1 && y2 < y1)
        cross = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)
        if cross == 0
          :on
        elsif (cross > 0) == (x1 == x2 || (y2 - y1) >= 0)
          :left
        else
          :right
        end
      end
    end

    # Where the two infinite lines cross; nil for parallel lines.
    def self.ray_intersect line_one, line_two
      __guard__(:ray_intersect, line_one, line_two) { __ray_intersect__ line_one, line_two }
    end

    def self.__ray_intersect__ line_one, line_two
      x1, y1, x2, y2 = __line__ line_one
      x3, y3, x4, y4 = __line__ line_two
      den = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if den == 0
      a = (x1 * y2 - y1 * x2).to_f
      b = (x3 * y4 - y3 * x4).to_f
      { x: (a * (x3 - x4) - (x1 - x2) * b) / den.to_f, y: (a * (y3 - y4) - (y1 - y2) * b) / den.to_f }
    end

    # Where the two segments cross, or nil.
    def self.line_intersect line_one, line_two
      __guard__(:line_intersect, line_one, line_two) do
        p = __ray_intersect__ line_one, line_two
        p && __within_segment__(p, line_one) && __within_segment__(p, line_two) ? p : nil
      end
    end

    def self.__within_segment__ p, line
      x1, y1, x2, y2 = __line__ line
      e = 1e-9 * [1, x1.abs, x2.abs, y1.abs, y2.abs].max
      p[:x] >= [x1, x2].min - e && p[:x] <= [x1, x2].max + e &&
        p[:y] >= [y1, y2].min - e && p[:y] <= [y1, y2].max + e
    end

    def self.point_on_line? point, line
      __guard__(:point_on_line?, point, line) do
        px, py = __point__ point
        x1, y1, x2, y2 = __line__ line
        cross = (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1)
        scale = [1, (x2 - x1).abs, (y2 - y1).abs].max
        cross.abs <= 1e-9 * scale * scale && __within_segment__({ x: px, y: py }, line)
      end
    end

    # ------------------------------------------------ vectors as points

    def self.vec2_dot_product v1, v2
      x1, y1 = __point__ v1
      x2, y2 = __point__ v2
      x1 * x2 + y1 * y2
    end

    # The direction of a vector in degrees, [0, 360).
    def self.vec2_angle v
      x, y = __point__ v
      __degrees__ y, x
    end

    def self.vec2_add v1, v2
      x1, y1 = __point__ v1
      x2, y2 = __point__ v2
      { x: x1 + x2, y: y1 + y2 }
    end

    def self.vec2_subtract v1, v2
      x1, y1 = __point__ v1
      x2, y2 = __point__ v2
      { x: x1 - x2, y: y1 - y2 }
    end

    def self.vec2_magnitude v
      x, y = __point__ v
      Math.sqrt(x * x + y * y)
    end

    # Length 1 in the same direction; a zero vector stays zero.
    def self.vec2_normalize v
      x, y = __point__ v
      m = Math.sqrt(x * x + y * y)
      m == 0 ? { x: 0.0, y: 0.0 } : { x: x / m, y: y / m }
    end

    def self.vec2_scale v, scale
      x, y = __point__ v
      { x: x * scale, y: y * scale }
    end

    # The vector turned a quarter counter-clockwise.
    def self.vec2_normal v
      x, y = __point__ v
      { x: -y, y: x }
    end

    # s³a + 3s²t·b + 3s·t²·c + t³d with s = 1 − t.
    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end

    # ------------------------------------------------ navigation

    # The item of rects to move to from rect: among the others whose centre
    # lies in the direction asked (the signs of left_right and up_down, or of
    # directional_vector's x and y), the nearest by centre distance, ties in
    # list order. With wrap_x or wrap_y on that axis and none there, the
    # farthest on the opposite side. nil when there is none.
    def self.rect_navigate rect:, rects:, left_right: 0, up_down: 0, directional_vector: nil,
                           wrap_x: false, wrap_y: false, using: nil
      return nil if rect.nil? || rects.nil?
      if directional_vector
        dx, dy = __point__ directional_vector
      else
        dx = left_right || 0
        dy = up_down || 0
      end
      dx = dx <=> 0
      dy = dy <=> 0
      return nil if dx == 0 && dy == 0
      shape = ->(o) { using.nil? ? o : (using.is_a?(Symbol) ? o.__send__(using) : using.call(o)) }
      from = rect_center_point shape.call(rect)
      centres = []
      rects.each do |item|
        next if item.nil? || item.equal?(rect)
        s = shape.call(item)
        centres << [item, rect_center_point(s)] unless s.nil?
      end
      best = __navigate_pick__ centres, from, dx, dy, :nearest
      return best if best
      return nil unless (dx != 0 && wrap_x) || (dy != 0 && wrap_y)
      __navigate_pick__ centres, from, dx == 0 || !wrap_x ? 0 : -dx, dy == 0 || !wrap_y ? 0 : -dy, :farthest
    end

    def self.__navigate_pick__ centres, from, dx, dy, which
      return nil if dx == 0 && dy == 0
      best = nil
      best_d = nil
      centres.each do |item, c|
        ox = c[:x] - from[:x]
        oy = c[:y] - from[:y]
        next if dx != 0 && (ox <=> 0) != dx
        next if dy != 0 && (oy <=> 0) != dy
        d = ox * ox + oy * oy
        if best_d.nil? || (which == :nearest ? d < best_d : d > best_d)
          best = item
          best_d = d
        end
      end
      best
    end

    def self.rect_navigate_left_right rect:, rects:, left_right:, wrap_x: false, using: nil
      rect_navigate rect: rect, rects: rects, left_right: left_right, wrap_x: wrap_x, using: using
    end

    def self.rect_navigate_up_down rect:, rects:, up_down:, wrap_y: false, using: nil
      rect_navigate rect: rect, rects: rects, up_down: up_down, wrap_y: wrap_y, using: using
    end

    # ------------------------------------------------ instance forms

    # Each function a receiver can stand first in, with the number of
    # arguments it needs besides the receiver.
    INSTANCE_FORMS = {
      inside_rect?: 1, scale_rect: 1, scale_rect_extended: 0, center_inside_rect: 1,
      center_inside_rect_x: 1, center_inside_rect_y: 1, rect_to_line: 0, line_to_rect: 0,
      line_rect: 0, shift_line: 2, rect_center_point: 0, center: 0, rect_props: 0, rect?: 0,
      circle?: 0, rect_to_circle: 0, distance: 1, distance_squared: 1, angle: 1, angle_to: 1,
      angle_from: 1, rotate_point: 1, point_inside_circle?: 1, intersect_circle?: 1,
      circle_intersect_line?: 1, line_slope: 0, line_y_intercept: 0, line_rise_run: 0,
      line_angle: 0, line_length: 0, line_center_point: 0, line_horizontal?: 0, line_vertical?: 0,
      line_vec2: 0, line_normal: 0, angle_between_lines: 1, ray_test: 1, ray_intersect: 1,
      line_intersect: 1, point_on_line?: 1, vec2_dot_product: 1, vec2_angle: 0, vec2_add: 1,
      vec2_subtract: 1, vec2_magnitude: 0, vec2_normalize: 0, vec2_scale: 1, vec2_normal: 0,
      intersects_rect?: 0
    }

    # The intersection natives, defined by the engine as instance methods of
    # this module; array primitives reach them through these wrappers.
    NATIVE_INSTANCE_FORMS = [:intersect_rect?, :find_intersect_rect, :find_all_intersect_rect,
                             :find_intersect_rect_quad_tree, :find_intersect_rect_quadtree,
                             :find_all_intersect_rect_quad_tree, :find_all_intersect_rect_quadtree]

    # Defines the instance forms on mod. Called without arguments, a form
    # whose name the receiver holds as an attribute answers the attribute;
    # so does one that needs more than the receiver, or whose receiver has no
    # x (an entity's unset attribute reads nil, as any other would). A kind
    # module of the array primitives (standalone: it does not include this
    # module) keeps its own accessors, reads no attributes and also gets
    # wrappers of the natives.
    def self.__define_instance_forms__ mod, standalone
      INSTANCE_FORMS.each do |name, needs|
        # A kind's own accessor of the same name stays (a sprite's angle).
        next if standalone && mod.method_defined?(name)
        mod.__send__(:define_method, name) do |*args, **kw, &block|
          if args.empty? && kw.empty? && block.nil? && __geometry_attribute__?(name, needs)
            __geometry_attribute__ name
          else
            Geometry.__send__(name, self, *args, **kw, &block)
          end
        end
      end
      mod.__send__(:define_method, :rect_navigate) do |rects:, **kw|
        Geometry.rect_navigate(rect: self, rects: rects, **kw)
      end
      return unless standalone
      mod.__send__(:define_method, :__geometry_attribute__?) { |_name, _needs| false }
      NATIVE_INSTANCE_FORMS.each do |name|
        mod.__send__(:define_method, name) do |*args, **kw|
          Geometry.__send__(name, self, *args, **kw)
        end
      end
    end

    __define_instance_forms__ self, false

    # Whether name reads as an attribute here: never for objects that have no
    # attributes of their own.
    def __geometry_attribute__? _name, _needs
      false
    end
  end
end

Geometry = Zel::Geometry
