# Zel::DirectionalInputHelperMethods: the direction helpers shared by the
# keyboard, its key sets, the controllers and the inputs.
module Zel
  # left, right, up and down must be answered by the includer.
  module DirectionalInputHelperMethods
    def left_right
      if left
        -1
      elsif right
        1
      else
        0
      end
    end

    def up_down
      if up
        1
      elsif down
        -1
      else
        0
      end
    end

    DIAGONAL = Math.sqrt(0.5)

    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      return { x: lr * DIAGONAL, y: ud * DIAGONAL } if lr != 0 && ud != 0
      { x: lr, y: ud }
    end

    def directional_angle
      v = directional_vector
      return nil unless v
      Math.atan2(v[:y], v[:x]) * 180.0 / Math::PI
    end
  end
end
