# The layout grid: user-interface rectangles by row and column. The canvas
# holds 12 rows of 24 square cells in landscape (24 rows of 12 in portrait),
# each 48 points with 4-point gutters, inside margins that keep it clear of
# the screen's edge. Every answer is a Hash rectangle in the grid's logical
# coordinates (x, y, w, h, center_x, center_y, center), ready to merge into a
# primitive. Only arithmetic: nothing is drawn unless the game outputs the
# debug overlay.
#
# Zel::Layout (Layout) forwards its public methods to $layout, so
# Layout.rect(row: 2, col: 5) and args.layout.rect(row: 2, col: 5) agree.
module Zel
  class Layout
    MARGINS = {
      landscape: { left: 18, right: 18, top: 47, bottom: 52, rows: 12, cols: 24 },
      portrait: { left: 50, right: 50, top: 15, bottom: 15, rows: 24, cols: 12 },
    }.freeze
    CELL_SIZE = 48
    GUTTER = 4
    # Four pixels to three points.
    FONT_PX_PER_PT = 4.0 / 3

    attr_reader :w, :h, :aspect_ratio_w, :aspect_ratio_h, :orientation, :gutter_left, :gutter_right,
                :gutter_top, :gutter_bottom, :cell_size, :gutter, :left, :bottom, :grid_origin_name,
                :safe_area_top_left_dx, :safe_area_top_left_dy, :safe_area_bottom_left_dx,
                :safe_area_bottom_left_dy, :safe_area_top_right_dx, :safe_area_top_right_dy,
                :safe_area_bottom_right_dx, :safe_area_bottom_right_dy
    # The grid whose left and bottom a rectangle starts from (the args' grid).
    attr_accessor :grid

    def initialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
      reinitialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
    end

    def reinitialize w, h, aspect_ratio_w, aspect_ratio_h, orientation
      @grid_origin_name = :bottom_left
      @debug_primitives = nil
      @debug_primitives_colors = nil
      @logical_rect = nil
      @safe_rect = nil
      @control_rect = nil
      @left = 0
      @bottom = 0
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      m = MARGINS[orientation == :portrait ? :portrait : :landscape]
      @gutter_left = m[:left]
      @gutter_right = m[:right]
      @gutter_top = m[:top]
      @gutter_bottom = m[:bottom]
      @row_count = m[:rows]
      @col_count = m[:cols]
      @cell_size = CELL_SIZE
      @gutter = GUTTER
      __clear_safe_area__
      grid_h = rect(row: 0, col: 0, w: 1, h: @row_count)[:h]
      grid_w = rect(row: 0, col: 0, w: @col_count, h: 1)[:w]
      @safe_area_top_left_dx = @safe_area_bottom_left_dx = -@gutter_left + @gutter
      @safe_area_top_left_dy = @safe_area_top_right_dy = @gutter_top - 1
      @safe_area_bottom_left_dy = @safe_area_bottom_right_dy = (@h - grid_h).div(2) - @gutter
      @safe_area_top_right_dx = @safe_area_bottom_right_dx = (@w - grid_w).div(2) - @gutter
      self
    end

    def __clear_safe_area__
      @safe_area_top_left_dx = @safe_area_top_left_dy = 0
      @safe_area_bottom_left_dx = @safe_area_bottom_left_dy = 0
      @safe_area_top_right_dx = @safe_area_top_right_dy = 0
      @safe_area_bottom_right_dx = @safe_area_bottom_right_dy = 0
    end

    def reset
      reinitialize @w, @h, @aspect_ratio_w, @aspect_ratio_h, @orientation
    end

    # The window turned. The grid does not hold the new size yet when this is
    # called, so the size comes from the runtime, which has already swapped it.
    def orientation_changed!
      runtime = $zel
      if runtime && runtime.respond_to?(:logical_width)
        orientation = runtime.orientation
        w = runtime.logical_width
        h = runtime.logical_height
      else
        orientation = Grid.orientation
        w = Grid.w
        h = Grid.h
      end
      portrait = orientation == :portrait
      reinitialize w, h, portrait ? 9 : 16, portrait ? 16 : 9, orientation
    end

    def self.orientation_changed!
      $layout.orientation_changed! if $layout
    end

    def tick_after left, bottom, w, h, aspect_ratio_w, aspect_ratio_h, orientation, origin_name
      @debug_primitives = nil if origin_name != @grid_origin_name
      @left = left
      @bottom = bottom
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @grid_origin_name = origin_name
    end

    # --------------------------------------------------------------- readers

    def row_count
      @row_count
    end

    def col_count
      @col_count
    end

    def row_max_index
      @row_count - 1
    end

    def col_max_index
      @col_count - 1
    end

    def gutter_height
      @gutter
    end

    def gutter_width
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    def cell_height
      @cell_size
    end

    def cell_width
      @cell_size
    end

    def landscape?
      Grid.landscape?
    end

    def portrait?
      Grid.portrait?
    end

    # ------------------------------------------------------------ rectangles

    # One rectangle. A Hash given as the only positional argument counts as
    # the keywords; other positional arguments and keywords are ignored.
    def rect opts = nil, *_ignored, row: 0, col: 0, w: 1, h: 1, row_from_bottom: nil,
             col_from_right: nil, max_width: nil, max_height: nil, dx: 0, dy: 0,
             include_row_gutter: false, include_col_gutter: false, merge: nil,
             origin: :top_left, safe_area: true, **_other
      if opts.is_a? Hash
        row = opts.fetch(:row, row)
        col = opts.fetch(:col, col)
        w = opts.fetch(:w, w)
        h = opts.fetch(:h, h)
        row_from_bottom = opts.fetch(:row_from_bottom, row_from_bottom)
        col_from_right = opts.fetch(:col_from_right, col_from_right)
        max_width = opts.fetch(:max_width, max_width)
        max_height = opts.fetch(:max_height, max_height)
        dx = opts.fetch(:dx, dx) || 0
        dy = opts.fetch(:dy, dy) || 0
        include_row_gutter = opts.fetch(:include_row_gutter, include_row_gutter)
        include_col_gutter = opts.fetch(:include_col_gutter, include_col_gutter)
        merge = opts.fetch(:merge, merge)
        origin = opts.fetch(:origin, origin) || :top_left
        safe_area = opts.fetch(:safe_area, safe_area)
      end
      # 1. Spans [from, to]; a to of 0 or less counts from the far end.
      if col.is_a?(Array) && col.length == 2
        from = col[0]
        to = col[1]
        to = to - 1 + @col_count if to <= 0
        col = from
        w = to - from + 1
      else
        col ||= 0
        w ||= 1
      end
      if row.is_a?(Array) && row.length == 2
        from = row[0]
        to = row[1]
        to = to - 1 + @row_count if to <= 0
        row = from
        h = to - from + 1
      else
        row ||= 0
        h ||= 1
      end
      # 2. From the far side.
      row = @row_count - 1 - row_from_bottom if row_from_bottom
      col = @col_count - 1 - col_from_right if col_from_right
      # 3. Limits.
      h = max_height if max_height && h > max_height
      w = max_width if max_width && w > max_width
      # 4. Origin.
      if origin == :bottom_left
        row = @row_count - row - h
      elsif origin == :bottom_right
        row = @row_count - row - h
        col = @col_count - col - w
      elsif origin == :top_right
        col = @col_count - col - w
      end
      # 5. Points; the grid's own left and bottom, current in this tick.
      g = @gutter
      c = @cell_size
      grid = @grid
      left = grid ? grid.left : @left
      bottom = grid ? grid.bottom : @bottom
      x = left + @gutter_left + (g + c) * col + dx
      y = bottom + @h - @gutter_top - (g + c) * (row + h) + 1 + dy
      rw = g * (w - 1) + c * w
      rh = g * (h - 1) + c * h
      # 6. Outside the safe area: towards the edge of the origin's corner.
      unless safe_area
        if origin == :bottom_left
          x += @safe_area_bottom_left_dx
          y -= @safe_area_bottom_left_dy
        elsif origin == :bottom_right
          x += @safe_area_bottom_right_dx
          y -= @safe_area_bottom_right_dy
        elsif origin == :top_right
          x += @safe_area_top_right_dx
          y += @safe_area_top_right_dy
        else
          x += @safe_area_top_left_dx
          y += @safe_area_top_left_dy
        end
      end
      # 7. Gutters.
      if include_col_gutter
        x -= g
        rw += 2 * g
      end
      if include_row_gutter
        y -= g
        rh += 2 * g
      end
      # 8, 9.
      rw = 0 if rw < 0
      rh = 0 if rh < 0
      cx = x + rw / 2
      cy = y + rh / 2
      result = { x: x, y: y, w: rw, h: rh, center_x: cx, center_y: cy, center: { x: cx, y: cy } }
      result.merge! merge if merge
      result
    end

    # Items flowed across the grid by row (or by column), each at its own
    # size, wrapping before it would run off the grid.
    def rects items, direction: :row, row: 0, col: 0, w: 1, h: 1, include_row_gutter: false,
              include_col_gutter: false
      return [] if items.nil? || items.empty?
      results = []
      running_row = row
      running_col = col
      i = 0
      n = items.length
      while i < n
        item = items[i]
        args = if item.is_a?(Hash)
                 item[:rect_args]
               elsif item.respond_to?(:rect_args)
                 item.rect_args
               end
        iw = (args && args[:w]) || w
        ih = (args && args[:h]) || h
        irg = args && args.key?(:include_row_gutter) ? args[:include_row_gutter] : include_row_gutter
        icg = args && args.key?(:include_col_gutter) ? args[:include_col_gutter] : include_col_gutter
        if direction == :col
          if running_row + ih > @row_count && i > 0
            running_row = row
            running_col += w
          end
        elsif running_col + iw > @col_count && i > 0
          running_col = col
          running_row += h
        end
        used = { row: running_row, col: running_col, w: iw, h: ih, include_row_gutter: irg,
                 include_col_gutter: icg }
        r = rect(used)
        r[:item] = item
        r[:layout] = used
        results << r
        if direction == :col
          running_row += ih
        else
          running_col += iw
        end
        i += 1
      end
      results
    end

    # A group of primitives at a fixed step from a start cell.
    def rect_group opts
      group = opts[:group] || []
      row = opts[:row_from_bottom] ? row_max_index - opts[:row_from_bottom] : (opts[:row] || 0)
      col = opts[:col_from_right] ? col_max_index - opts[:col_from_right] : (opts[:col] || 0)
      col = calc_col_offset(opts[:col_offset]) if opts[:col_offset]
      row = calc_row_offset(opts[:row_offset]) if opts[:row_offset]
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      gw = opts[:w] || 0
      gh = opts[:h] || 0
      merge = opts[:merge]
      group.map do |member|
        own = (member.is_a?(Hash) && member[:layout]) || {}
        r = rect(own.merge(row: row, col: col, merge: merge, w: gw, h: gh))
        r = r.merge(member)
        if member.is_a?(Hash) && member.primitive_marker == :label
          if member[:alignment_enum] == 1
            r[:x] += r[:w] / 2
          elsif member[:alignment_enum] == 2
            r[:x] += r[:w]
          end
        end
        row += drow
        col += dcol
        r
      end
    end

    # A one-cell rectangle with anchors inside it. Changes opts: w and h
    # become 1, a missing row or col 0.
    def point opts = {}
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] ||= 0
      opts[:col] ||= 0
      r = rect(opts)
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    # The starting row (column) that centres count cells of h (w) each.
    def calc_row_offset opts = {}
      count = opts[:count] || opts[:length] || 0
      (@row_count - count * (opts[:h] || 1)) / 2.0
    end

    def calc_col_offset opts = {}
      count = opts[:count] || opts[:length] || 0
      (@col_count - count * (opts[:w] || 1)) / 2.0
    end

    # A rectangle of reference's size centred on target.
    def rect_center reference, target
      { x: target[:x] - (reference[:w] - target[:w]).to_f / 2,
        y: target[:y] - (reference[:h] - target[:h]).to_f / 2,
        w: reference[:w], h: reference[:h] }
    end

    def w n
      rect(row: 0, col: 0, w: n, h: 1)[:w]
    end

    def h n
      rect(row: 0, col: 0, w: 1, h: n)[:h]
    end

    # Single coordinates: the y of row n, of row n from the bottom, the x of
    # column n, of column n from the right (zero-size rectangles, as the
    # Numeric shortcuts give).
    def row n, opts = {}
      rect(row: n, col: opts[:col] || 0, w: opts[:w] || 0, h: opts[:h] || 0)[:y]
    end

    def row_from_bottom n, opts = {}
      row row_max_index - n, opts
    end

    def col n, opts = {}
      rect(row: 0, col: n, w: opts[:w] || 0, h: opts[:h] || 0)[:x]
    end

    def col_from_right n, opts = {}
      col col_max_index - n, opts
    end

    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    # ------------------------------------------------------------ font sizes

    def font_size_cell
      cell_height * 3 / 4.0
    end

    def font_size_xl
      font_size_cell
    end

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    def font_size
      font_size_med
    end

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_px_to_pt px
      (px * 3 / 4.0).floor
    end

    def font_pt_to_px pt
      pt * 4 / 3.0
    end

    def font_relative_size_enum size_enum
      size_enum = 1 if size_enum <= 0
      (font_size_med / 22) * size_enum
    end

    # ---------------------------------------------------------- the overlay

    # Borders and labels for every cell, crosshairs, quarter lines, the grid's
    # border and two bars of text; rebuilt only when the colour or the grid's
    # origin changes.
    def debug_primitives invert_colors: false
      shade = invert_colors ? 0 : 255
      grid = @grid
      if grid && grid.origin_name != @grid_origin_name
        @grid_origin_name = grid.origin_name
        @debug_primitives = nil
      end
      return @debug_primitives if @debug_primitives && @debug_primitives_colors == shade
      @debug_primitives_colors = shade
      @debug_primitives = __build_debug_primitives__ shade
    end

    def __build_debug_primitives__ shade
      out = []
      c = 0
      while c < @col_count
        r = 0
        while r < @row_count
          cell = rect(row: r, col: c)
          id = "row_#{r}_col_#{c}"
          out << { id: "#{id}_border".to_sym, x: cell[:x], y: cell[:y], w: cell[:w], h: cell[:h],
                   r: shade, g: shade, b: shade, row: r, col: c, primitive_marker: :border,
                   docs: "border for cell at row #{r}, col #{c}" }
          out << { id: "#{id}_oridinal_label".to_sym, x: cell[:center_x], y: cell[:center_y],
                   text: "#{r},#{c}", size_px: 12, anchor_x: 0.5, anchor_y: 1.0,
                   r: shade, g: shade, b: shade, row: r, col: c, primitive_marker: :label,
                   docs: "label for cell at row #{r}, col #{c}" }
          out << { id: "#{id}_px_label".to_sym, x: cell[:center_x], y: cell[:center_y],
                   text: "#{cell[:x]},#{cell[:y]}", size_px: 12, anchor_x: 0.5, anchor_y: 0.0,
                   r: shade, g: shade, b: shade, row: r, col: c, primitive_marker: :label,
                   docs: "label for cell at row #{r}, col #{c}" }
          r += 1
        end
        c += 1
      end
      grid = @grid
      left = grid ? grid.left : @left
      bottom = grid ? grid.bottom : @bottom
      cx = left + @w / 2.0
      cy = bottom + @h / 2.0
      all_w = grid && grid.allscreen_w ? grid.allscreen_w : @w
      all_h = grid && grid.allscreen_h ? grid.allscreen_h : @h
      length = Math.sqrt(all_w * all_w + all_h * all_h)
      g = @gutter
      [45, -45].each do |angle|
        out << { x: cx - length / 2, y: cy - g / 2.0, w: length, h: g, path: :solid, angle: angle,
                 r: 232, g: 232, b: 232, primitive_marker: :sprite }
      end
      [left, left + @w - g].each do |x|
        out << { x: x, y: cy - all_h / 2.0, w: g, h: all_h, path: :solid, r: 128, g: 128, b: 128,
                 primitive_marker: :sprite }
      end
      [bottom, bottom + @h - g].each do |y|
        out << { x: cx - all_w / 2.0, y: y, w: all_w, h: g, path: :solid, r: 128, g: 128, b: 128,
                 primitive_marker: :sprite }
      end
      whole = rect(row: 0, col: 0, w: @col_count, h: @row_count, include_row_gutter: true,
                   include_col_gutter: true)
      [1, 2, 3].each do |q|
        shade_q = q == 2 ? 128 : 232
        x = rect(row: 0, col: @col_count * q / 4)[:x] - g / 2.0
        out << { x: x, y: whole[:y], w: 1, h: whole[:h], path: :pixel, r: shade_q, g: shade_q, b: shade_q,
                 primitive_marker: :sprite }
        y = rect(row: @row_count * q / 4, col: 0)[:y] + @cell_size + g / 2.0
        out << { x: whole[:x], y: y, w: whole[:w], h: 1, path: :pixel, r: shade_q, g: shade_q, b: shade_q,
                 primitive_marker: :sprite }
      end
      out << { x: whole[:x], y: whole[:y], w: whole[:w], h: whole[:h], r: shade, g: shade, b: shade,
               primitive_marker: :border }
      top_bar = { x: left, y: bottom + @h - 14 - 24, w: @w, h: 24, r: 0, g: 0, b: 0, primitive_marker: :solid }
      bottom_bar = { x: left, y: bottom + 14, w: @w, h: 24, r: 0, g: 0, b: 0, primitive_marker: :solid }
      out << top_bar
      out << bottom_bar
      scale = grid && grid.texture_scale_enum ? grid.texture_scale_enum / 100.0 : 1.0
      cell = rect(row: 0, col: 0)
      cell2 = rect(row: 0, col: 0, w: 2, h: 2)
      text = "scaling: [#{scale}] safe area: [#{whole[:x]},#{whole[:y]},#{whole[:w]},#{whole[:h]}] " \
             "cell: [#{cell[:w]},#{cell[:h]}] cell 2X: [#{cell2[:w]},#{cell2[:h]}]"
      out << { x: cx, y: top_bar[:y] + 12, text: text, size_px: 18, anchor_x: 0.5, anchor_y: 0.5,
               r: 255, g: 255, b: 255, primitive_marker: :label }
      out << { x: cx, y: bottom_bar[:y] + 12, text: "To invert colors use Layout.debug_primitives(invert_colors: true)",
               size_px: 18, anchor_x: 0.5, anchor_y: 0.5, r: 255, g: 255, b: 255, primitive_marker: :label }
      out
    end

    # ------------------------------------------------------------- the text

    def serialize
      { w: @w, h: @h, aspect_ratio_w: @aspect_ratio_w, aspect_ratio_h: @aspect_ratio_h,
        orientation: @orientation, gutter_left: @gutter_left, gutter_right: @gutter_right,
        gutter_top: @gutter_top, gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end

    # ------------------------------------------------- class-level forwarding

    # Forwarders defined with the class: a forwarder made in method_missing
    # would lose keyword arguments on its first call.
    FORWARDED = instance_methods(false).reject { |m| respond_to?(m) }.freeze
    FORWARDED.each do |name|
      define_singleton_method(name) do |*args, **kw, &block|
        if kw.empty?
          $layout.__send__ name, *args, &block
        else
          $layout.__send__ name, *args, **kw, &block
        end
      end
    end

    def self.method_missing name, *args, &block
      target = $layout
      if target && target.respond_to?(name)
        define_singleton_method(name) do |*a, **kw, &b|
          kw.empty? ? $layout.__send__(name, *a, &b) : $layout.__send__(name, *a, **kw, &b)
        end
        target.__send__ name, *args, &block
      else
        super
      end
    end

    def self.respond_to_missing? name, include_private = false
      ($layout && $layout.respond_to?(name)) || super
    end
  end
end

Layout = Zel::Layout

class Numeric
  def to_layout_row opts = {}
    $layout.rect(row: self, col: opts[:col] || 0, w: opts[:w] || 0, h: opts[:h] || 0)[:y]
  end

  def to_layout_col opts = {}
    $layout.rect(row: 0, col: self, w: opts[:w] || 0, h: opts[:h] || 0)[:x]
  end

  def to_layout_w
    $layout.rect(row: 0, col: 0, w: self, h: 1)[:w]
  end

  def to_layout_h
    $layout.rect(row: 0, col: 0, w: 1, h: self)[:h]
  end

  def to_layout_row_from_bottom opts = {}
    ($layout.row_max_index - self).to_layout_row(opts)
  end

  def to_layout_col_from_right opts = {}
    ($layout.col_max_index - self).to_layout_col(opts)
  end
end
