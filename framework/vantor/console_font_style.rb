# The console's text: its font and size, and the colours of its levels.
module Zel
  class Console
    # How the console's text is drawn.
    class FontStyle
      attr_accessor :font, :size_enum, :line_height

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      # Pixels from one line to the next (measured once).
      def line_height_px
        @line_height_px ||= begin
          box = $zel ? $zel.calcstringbox("Wg", @size_enum, @font) : nil
          h = box && box[1].to_f > 0 ? box[1] : 20
          (h * @line_height).ceil
        end
      end
    end

    class Color
      attr_accessor :r, :g, :b, :a

      def initialize r, g, b, a = 255
        @r = r
        @g = g
        @b = b
        @a = a
      end

      def to_h
        { r: @r, g: @g, b: @b, a: @a }
      end
    end
  end
end
