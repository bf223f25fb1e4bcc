# Text form of game objects, used by exception reports. Loading state back
# from text comes with save states.
#
# A report must finish whatever the game holds: every object is written once
# (a later reference to it, a cycle included, is written as a back-reference),
# Strings are cut at STRING_LIMIT characters with their length noted, and the
# whole text stops at a byte budget.
module Zel
  module Serialize
    EXPORT_BUDGET = 1024 * 1024
    STRING_LIMIT = 1000
    DEPTH_LIMIT = 16
    TRUNCATED = "… (truncated)"

    def self.serialize_value value, budget = EXPORT_BUDGET
      writer = Writer.new budget
      writer.value value, 0
      writer.text
    end

    class Writer
      def initialize budget
        @budget = budget
        @parts = []
        @size = 0
        @seen = {}
        @full = false
      end

      def text
        s = @parts.join
        s << TRUNCATED if @full
        s
      end

      def put s
        return if @full
        if @size + s.bytesize > @budget
          @parts << s.byteslice(0, @budget - @size).to_s
          @size = @budget
          @full = true
        else
          @parts << s
          @size += s.bytesize
        end
      end

      def value v, depth
        return if @full
        case v
        when nil, true, false, Numeric, Symbol
          put v.inspect
        when String
          string v
        else
          container v, depth
        end
      end

      def string v
        if v.bytesize <= STRING_LIMIT
          put v.inspect
        else
          put v[0, STRING_LIMIT].inspect
          put "… (#{v.size} characters)"
        end
      end

      def container v, depth
        id = v.__id__
        if @seen[id]
          put "#<see above>"
          return
        end
        if depth > DEPTH_LIMIT
          put "..."
          return
        end
        @seen[id] = true
        case v
        when OpenEntity, StrictEntity
          value v.as_hash, depth + 1
        when Hash
          put "{"
          first = true
          v.each do |k, e|
            break if @full
            put ", " unless first
            first = false
            value k, depth + 1
            put "=>"
            value e, depth + 1
          end
          put "}"
        when Array
          put "["
          v.each_with_index do |e, i|
            break if @full
            put ", " if i > 0
            value e, depth + 1
          end
          put "]"
        else
          object v, depth
        end
      end

      # Objects: their instance variables, each written like any value (the
      # interpreter's own inspect would follow every link with no end).
      def object v, depth
        ivars = begin
                  v.instance_variables
                rescue Exception
                  []
                end
        if ivars.empty?
          text = begin
                   v.inspect.to_s
                 rescue Exception
                   "#<object>"
                 end
          text = text[0, STRING_LIMIT] + TRUNCATED if text.size > STRING_LIMIT
          put text
          return
        end
        put "#<#{v.class}"
        ivars.each_with_index do |name, i|
          break if @full
          put(i == 0 ? " " : ", ")
          put "#{name}="
          value v.instance_variable_get(name), depth + 1
        end
        put ">"
      end
    end
  end
end
