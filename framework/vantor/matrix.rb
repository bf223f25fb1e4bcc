# Vectors and square matrices: Hashes of Float components (:x, :y, :z, :w; a
# matrix's rows under 0, 1, 2, 3) whose functions are native in
# MatrixFunctions, also reached through Matrix (Matrix.mul).
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

# + and * of every vector and matrix class.
module MatrixOperators
  def + other
    Matrix.add self, other
  end

  def * other
    Matrix.mul self, other
  end
end

class Vec2 < Hash
  include MatrixOperators
end

class Vec3 < Hash
  include MatrixOperators
end

class Vec4 < Hash
  include MatrixOperators
end

class Mat2 < Hash
  include MatrixOperators
end

class Mat3 < Hash
  include MatrixOperators
end

class Mat4 < Hash
  include MatrixOperators
end
