# The engine's vocabulary on Arrays: filtering shortcuts, two-dimensional
# maps, pairs, small accessors and queue-style aliases.
# ARRAY_WHITELIST: the array methods that keep nil punning harmless.
ARRAY_WHITELIST = [:map, :flat_map, :map_with_index]

class Array
  def reject_nil
    reject { |e| e.nil? }
  end

  def reject_false
    reject { |e| e == false }
  end

  def reject_falsey
    reject { |e| !e }
  end

  def self.reject_nil a
    a.reject_nil
  end

  def self.reject_false a
    a.reject_false
  end

  def self.reject_falsey a
    a.reject_falsey
  end

  def map_with_index
    out = []
    i = 0
    while i < length
      out << yield(self[i], i)
      i += 1
    end
    out
  end

  def map_2d
    map_with_index { |row, r| row.map_with_index { |e, c| yield(r, c, e) } }
  end

  def filter_map_2d
    map_with_index { |row, r| row.map_with_index { |e, c| yield(r, c, e) }.compact }
  end

  def include_any? *items
    items.flatten.any? { |i| include?(i) }
  end

  # Whether any item's rectangle overlaps other's by more than the tolerance
  # on every side (anchors applied; touching does not count).
  def any_intersect_rect? other, tolerance = 0.1
    t = tolerance || 0.1
    o = Array.__rect_edges__ other
    any? do |r|
      a = Array.__rect_edges__ r
      !(a[1] - t < o[0] + t || a[0] + t > o[1] - t || a[3] - t < o[2] + t || a[2] + t > o[3] - t)
    end
  end

  # [left, right, bottom, top] of a rectangle: a Hash, an Array [x, y, w, h]
  # or an object answering x, y, w and h, with its anchors applied.
  def self.__rect_edges__ r
    if r.is_a?(Array)
      x, y, w, h = r[0], r[1], r[2], r[3]
      ax = ay = 0
    elsif r.is_a?(Hash)
      x, y, w, h, ax, ay = r[:x], r[:y], r[:w], r[:h], r[:anchor_x], r[:anchor_y]
    elsif [:x, :y, :w, :h].all? { |m| r.respond_to?(m) }
      x, y, w, h = r.x, r.y, r.w, r.h
      ax = r.respond_to?(:anchor_x) ? r.anchor_x : 0
      ay = r.respond_to?(:anchor_y) ? r.anchor_y : 0
    end
    unless [x, y, w, h].all? { |v| v.is_a?(Numeric) }
      raise ArgumentError, "* ERROR: ~any_intersect_rect?~\nI was given arguments that look invalid.\n" \
                           "** rect:\n#{r}\n** NOTE:\n~any_intersect_rect?~ must be given objects that " \
                           "~respond_to?~ ~:x~, ~:y~, ~:w~, and ~:h~ all of which must return " \
                           "~Numeric~ values."
    end
    left = x - (ax.is_a?(Numeric) ? ax : 0) * w
    bottom = y - (ay.is_a?(Numeric) ? ay : 0) * h
    [left, left + w, bottom, bottom + h]
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    h = {}
    each { |(k, v)| h[k] = v }
    h
  end

  def rest
    self[1..-1] || []
  end

  def second
    self[1]
  end

  def third
    self[2]
  end

  def copy
    map { |e| e.respond_to?(:copy) && (e.is_a?(Hash) || e.is_a?(Array)) ? e.copy : e }
  end

  def sum init = 0
    inject(init) { |s, e| s + e }
  end

  alias_method :__array_plus__, :+ unless method_defined?(:__array_plus__)

  # Also appends a value that is not an array.
  def + other
    other.is_a?(Array) ? __array_plus__(other) : __array_plus__([other])
  end

  alias_method :push_back, :push
  alias_method :pop_back, :pop
  alias_method :push_front, :unshift
  alias_method :pop_front, :shift
end
