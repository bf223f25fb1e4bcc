# Game objects with a fixed set of attributes given at creation; any other
# attribute is an error. Readers and writers are defined on the class once
# per name (not per object) and check that the object has that attribute, so
# a game's top-level method of the same name never takes its place.
module Zel
  class StrictEntity
    include Geometry

    attr_reader :entity_id, :entity_name, :entity_type, :created_at, :global_created_at_elapsed

    def initialize name, opts = {}, &block
      @entity_id = Entity.id!
      @entity_name = name
      @entity_type = name
      @created_at = Kernel.tick_count
      @global_created_at_elapsed = Kernel.global_tick_count
      @__keys__ = {}
      (opts || {}).each { |k, v| __define_property__ k, v }
      @__open__ = true
      block.call(self) if block
      @__open__ = false
    end

    OWN = [:entity_id, :entity_name, :entity_type, :created_at, :global_created_at_elapsed]
    # Every object's methods, the interpreter's and the framework's so far;
    # a game's own top-level methods, defined later, are not among them and
    # never hide a property (see __define_accessors__).
    OBJECT_METHODS = Object.instance_methods

    # A property becomes a method of every strict entity: it must not take
    # the place of a method objects or strict entities have (class, send,
    # instance_variable_get, to_h ...), or of a name no method can have.
    # A name that passed is remembered: entities made by the hundred a tick
    # each check their properties in one Hash lookup.
    @__allowed_names__ = {}

    def self.__check_property_name__ entity_name, key
      return if @__allowed_names__[key]
      name = key.to_s
      identifier = !name.empty? && (name[0] == "_" || (name[0] >= "a" && name[0] <= "z")) &&
                   name.each_char.all? { |c| c == "_" || (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9") }
      taken = METHODS.include?(key) || OBJECT_METHODS.include?(key) ||
              (method_defined?(key) && instance_method(key).owner != self &&
               instance_method(key).owner != Object && !Geometry::INSTANCE_FORMS.key?(key))
      if identifier && !taken
        @__allowed_names__[key] = true
        return
      end
      why = identifier ? "every strict entity has a method of that name" : "it is not a name a method can have"
      raise ArgumentError, "* ERROR:\nThe strict entity :#{entity_name} cannot have the property #{key.inspect}: " \
                           "#{why}. Give the property another name.\n"
    end

    def self.__define_accessors__ key
      unless method_defined?(key) && instance_method(key).owner == self
        if Geometry::INSTANCE_FORMS.key?(key)
          # The property where the entity has it; Geometry's function with
          # arguments, or on entities without it.
          define_method(key) do |*args, **kw, &block|
            if args.empty? && kw.empty? && block.nil? && @__keys__[key]
              instance_variable_get "@#{key}"
            else
              Geometry.__send__(key, self, *args, **kw, &block)
            end
          end
        else
          define_method(key) do
            raise __strict_error__(key) unless @__keys__[key]
            instance_variable_get "@#{key}"
          end
        end
      end
      writer = "#{key}=".to_sym
      return if method_defined?(writer) && instance_method(writer).owner == self
      define_method(writer) do |v|
        __define_property__ key, v if @__open__ && !@__keys__[key]
        raise __strict_error__(key) unless @__keys__[key]
        instance_variable_set "@#{key}", v
      end
    end

    def __define_property__ key, value
      key = key.to_sym
      return instance_variable_set("@#{key}", value) if OWN.include?(key)
      StrictEntity.__check_property_name__ @entity_name, key unless @__keys__[key]
      StrictEntity.__define_accessors__ key unless @__keys__[key]
      @__keys__[key] = true
      instance_variable_set "@#{key}", value
    end

    def entity_keys
      @__keys__.keys
    end

    def entity_keys_by_ref
      @__keys__
    end

    def as_hash
      h = { entity_id: @entity_id, entity_name: @entity_name }
      @__keys__.each_key { |k| h[k] = instance_variable_get("@#{k}") }
      h
    end

    alias_method :to_h, :as_hash

    def [] key
      __strict_check__ key
      instance_variable_get "@#{key}"
    end

    def []= key, value
      __strict_check__ key
      instance_variable_set "@#{key}", value
    end

    # Property readers and writers exist for every name any strict entity
    # uses; an entity answers only its own.
    def respond_to? name, include_private = false
      n = name.to_sym
      if !METHODS.include?(n) && StrictEntity.method_defined?(n) &&
         StrictEntity.instance_method(n).owner == StrictEntity
        s = n.to_s
        return @__keys__.key?(s.end_with?("=") ? s[0..-2].to_sym : n)
      end
      super
    end

    def __strict_check__ key
      return if @__keys__[key.to_sym] || OWN.include?(key.to_sym)
      raise __strict_error__(key)
    end

    def __strict_error__ property
      "* ERROR:\n" \
      "The *strict* entity with name :#{@entity_name} doesn't have the property #{property}. When converting\n" \
      "an open entity to a strict one, every property must be defined at creation:\n" \
      "#+begin_src\n" \
      "  state.#{@entity_name} = new_entity_strict(:#{@entity_name}, #{property}: nil)\n" \
      "#+end_src\n"
    end

    def method_missing name, *args, &block
      property = name.to_s
      property = property[0..-2] if property.end_with? '='
      if @__open__ && name.to_s.end_with?('=') && args.length == 1
        return __define_property__(property, args[0])
      end
      raise __strict_error__(property)
    end

    def __geometry_attribute__? name, _needs
      @__keys__[name]
    end

    def __geometry_attribute__ name
      instance_variable_get "@#{name}"
    end

    def respond_to_missing? name, include_private = false
      false
    end

    def __delete_thrash_count__!
      nil
    end

    def serialize
      as_hash
    end

    # The entity as save text writes it: its Hash with the markers that
    # rebuild it (a strict entity of the same name, with a new id).
    def __save_hash__
      h = { entity_id: @entity_id, entity_strict: true, entity_name: @entity_name }
      @__keys__.each_key { |k| h[k] = instance_variable_get("@#{k}") }
      h
    end

    def load_entity_data! hash
      @entity_id = Entity.id!
      hash.each do |k, v|
        next if k == :entity_id || k == :entity_strict || k == :entity_keys_by_ref
        __define_property__ k, Entity.parse_serialization_data(v)
      end
      Entity.__bind_keys_by_ref__ self, hash[:entity_keys_by_ref]
      self
    rescue Exception => e
      raise Entity.__load_error__(hash, e)
    end

    def self.parse_serialization_data value
      Entity.parse_serialization_data value
    end

    def to_s
      __save_hash__.to_s
    end

    def inspect
      to_s
    end

    METHODS = instance_methods(false)
  end
end
