# The buttons along the console's top edge.
module Zel
  class Console
    # The buttons along the console's top edge.
    class Menu
      BUTTONS = [[:hide, "Hide"], [:clear, "Clear"], [:reset, "Reset game"]].freeze

      attr_reader :rects

      def initialize console
        @console = console
        @rects = {}
      end

      def primitives right, top, slide_y
        x = right
        out = []
        BUTTONS.reverse_each do |id, label|
          w = label.length * 11 + 20
          x -= w
          rect = { x: x, y: top - 34 + slide_y, w: w, h: 28 }
          @rects[id] = rect
          out << rect.merge(r: 40, g: 40, b: 60, a: 255, primitive_marker: :solid)
          out << rect.merge(r: 94, g: 170, b: 248, a: 255, primitive_marker: :border)
          out << { x: x + w / 2, y: rect[:y] + 21, text: label, size_enum: -2, alignment_enum: 1,
                   font: "font.ttf", r: 255, g: 255, b: 255, a: 255, primitive_marker: :label }
          x -= 8
        end
        out
      end

      def click point
        hit = @rects.find do |_, r|
          point.x >= r[:x] && point.x < r[:x] + r[:w] && point.y >= r[:y] && point.y < r[:y] + r[:h]
        end
        return false unless hit
        case hit[0]
        when :hide then @console.hide
        when :clear then @console.clear
        when :reset then $zel.reset if $zel
        end
        true
      end
    end
  end
end
