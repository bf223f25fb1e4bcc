# Vectors and square matrices: Hashes of Float components (:x, :y, :z, :w; a
# matrix's rows under 0, 1, 2, 3) whose functions are native in
# MatrixFunctions, also reached through Matrix (Matrix.mul).
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

[:Vec2, :Vec3, :Vec4, :Mat2, :Mat3, :Mat4].each do |name|
  klass = Class.new(Hash) do
    def + other
      Matrix.add self, other
    end

    def * other
      Matrix.mul self, other
    end
  end
  Object.const_set name, klass
end
