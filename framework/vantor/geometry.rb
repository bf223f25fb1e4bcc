# Geometry functions live in Zel::Geometry; the heavy ones are natives that the
# engine adds to this module.
module Zel
  module Geometry
    # s³a + 3s²t·b + 3s·t²·c + t³d with s = 1 − t.
    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    end
  end
end

Geometry = Zel::Geometry
