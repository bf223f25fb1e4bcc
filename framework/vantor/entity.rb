# The entity id counter shared by open and strict entities.
module Zel
  module Entity
    @id = 0

    def self.id!
      @id += 1
    end

    def self.__reset_id__!
      @id = 0
    end

    # The strict entities alive now, by id. Found when asked: a list kept
    # beside them would keep every strict entity a game ever made alive.
    def self.strict_entities
      found = {}
      ObjectSpace.each_object(StrictEntity) { |e| found[e.entity_id] = e if e.entity_id }
      found
    end

    # Nothing to forget: strict entities go with the last reference to them.
    def self.strict_entities_clear
      nil
    end

    # Rebuilds the entities of read save data: a Hash with :entity_id (and
    # :entity_strict) becomes an open (strict) entity with a new id, one
    # marked with a matrix class that class; the items of other Arrays and
    # Hashes are rebuilt in place (the data is the save reader's own, fresh);
    # anything else stays as it is.
    def self.parse_serialization_data value
      if value.is_a?(Hash) && value.key?(:entity_id)
        if value[:entity_strict]
          props = {}
          value.each { |k, v| props[k] = nil unless k == :entity_id || k == :entity_strict || k == :entity_keys_by_ref }
          StrictEntity.new(value[:entity_name], props).load_entity_data!(value)
        else
          OpenEntity.new.load_entity_data!(value)
        end
      elsif value.is_a? Array
        # Read fresh from the save text: changed in place.
        i = 0
        n = value.length
        while i < n
          v = value[i]
          value[i] = parse_serialization_data(v) if v.is_a?(Hash) || v.is_a?(Array)
          i += 1
        end
        value
      elsif value.is_a? Hash
        kind = value[MATRIX_CLASS_KEY]
        if kind && MATRIX_CLASSES.include?(kind)
          out = Object.const_get(kind).new
          value.each { |k, v| out[k] = parse_serialization_data(v) unless k == MATRIX_CLASS_KEY }
          out
        else
          # Read fresh from the save text: changed in place.
          value.keys.each do |k|
            v = value[k]
            value[k] = parse_serialization_data(v) if v.is_a?(Hash) || v.is_a?(Array)
          end
          value
        end
      else
        value
      end
    end

    # Vectors and matrices are Hashes of their own classes: a save marks them
    # with this key and loading builds the class again.
    MATRIX_CLASS_KEY = :__matrix_class__
    MATRIX_CLASSES = [:Vec2, :Vec3, :Vec4, :Mat2, :Mat3, :Mat4].freeze

    # Binds each other key to the value of its main key.
    def self.__bind_keys_by_ref__ entity, pairs
      return unless pairs.is_a? Hash
      pairs.each { |other, main| entity[other] = entity[main] }
    end

    def self.__load_error__ data, inner
      "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{data}\n#+end_src\n\n" \
      "The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{inner}\n"
    end
  end
end
