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

module Zel
  # Classes whose objects are stored unchanged by Serialize#serialize.
  module ValueType
  end

  # Objects that mix this in answer serialize with a Hash of their instance
  # variables (values of value types unchanged, Enumerables as Arrays, other
  # objects as their own serialize; nil and false left out).
  module Serialize
    def serialize
      result = {}
      instance_variables.each do |name|
        value = instance_variable_get name
        next unless value
        key = name.to_s.delete("@").delete("=").to_sym
        result[key] = if value.class.include?(ValueType)
                        value
                      elsif value.is_a?(Enumerable)
                        value.to_a
                      elsif value.respond_to?(:serialize)
                        value.serialize
                      else
                        value
                      end
      end
      result
    end

    def inspect
      serialize.to_s
    end

    # Save text: the literal Ruby text of a value, which the save-text reader
    # (Codegen.eval_hash) reads back equal. Only nil, true, false, Integers,
    # finite Floats, Symbols, Strings, Arrays, Hashes and entities (written as
    # their Hashes with their marker keys) can be read back; anything else,
    # a cycle or nesting past DEPTH_LIMIT raises an error naming where it is.
    class LiteralWriter
      DEPTH_LIMIT = 100
      ARROW = " → "

      def self.write value, extra = nil
        writer = new
        writer.value value, 0, extra
        writer.text
      end

      def initialize
        @parts = []
        @open = {}
        @path = [] # keys (and [index] texts) down to the value being written
      end

      def text
        @parts.join
      end

      def refuse what
        where = @path.empty? ? "the state itself" : @path.map { |k| k.is_a?(String) && k.start_with?("[") ? k : k.inspect }.join(ARROW)
        raise ArgumentError, "Can't save #{where}: #{what} can't be read back from a save. Nothing was written."
      end

      def value v, depth, extra = nil
        case v
        when nil, true, false, Integer, Symbol, String
          @parts << v.inspect
        when Float
          refuse "#{v} (a Float that is not finite)" if v.nan? || v.infinite?
          @parts << Codegen.float_literal(v)
        when Array
          enter v, depth
          items v, depth
          @open.delete v.__id__
        when Hash
          enter v, depth
          kind = v.class == Hash ? nil : v.class.to_s.to_sym
          if kind && Entity::MATRIX_CLASSES.include?(kind)
            extra = (extra || {}).merge(Entity::MATRIX_CLASS_KEY => kind)
          end
          pairs v, depth, extra
          @open.delete v.__id__
        when OpenEntity
          enter v, depth
          pairs v.__save_hash__, depth, extra, :__thrash_count__
          @open.delete v.__id__
        when StrictEntity
          enter v, depth
          pairs v.__save_hash__, depth, extra
          @open.delete v.__id__
        else
          refuse "#{v.inspect[0, 80]} (#{v.class})"
        end
      end

      def enter v, depth
        refuse "a value nested deeper than #{DEPTH_LIMIT} levels" if depth >= DEPTH_LIMIT
        id = v.__id__
        refuse "a reference back to a value that contains it (a cycle)" if @open[id]
        @open[id] = true
      end

      # Loops rather than blocks: each level of nesting costs the
      # interpreter's call stack two frames.
      def pairs hash, depth, extra, skipped = nil
        @parts << "{"
        first = true
        keys = hash.keys
        i = 0
        n = keys.length
        while i < n
          k = keys[i]
          i += 1
          next if skipped && k == skipped
          @parts << ", " unless first
          first = false
          @path.push k
          value k, depth + 1
          @parts << "=>"
          value hash[k], depth + 1
          @path.pop
        end
        if extra
          extra.each do |k, e|
            next if hash.key? k
            @parts << ", " unless first
            first = false
            @path.push k
            value k, depth + 1
            @parts << "=>"
            value e, depth + 1
            @path.pop
          end
        end
        @parts << "}"
      end

      def items array, depth
        @parts << "["
        i = 0
        n = array.length
        while i < n
          @parts << ", " if i > 0
          @path.push "[#{i}]"
          value array[i], depth + 1
          @path.pop
          i += 1
        end
        @parts << "]"
      end
    end
  end
end
