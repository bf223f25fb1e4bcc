# Easing functions live in Zel::Easing; the image binds the namespace here and
# the easing module fills it.
module Zel
  module Easing
    # x to the fifth: slow start, fast end.
    def self.quint x
      x * x * x * x * x
    end
  end
end

Easing = Zel::Easing
