# Nil punning. Reading an attribute of an OpenEntity that is nil or false arms
# nil (and false) with that entity's hash and the attribute name; the next
# method that nil does not know is resolved against it, and nil is disarmed:
#
#   state.player.x = 5       # player was never set: it becomes an entity
#   state.score += 1         # nil + 1: nil, with a warning (an error after
#                            # a few calls), asking for a default value
#
# Switched off by $nil_punning_disabled (disable_nil_punning!, or a Hash
# state at boot).
module NilClassFalseClass
  @armed = nil
  $nil_punning_armed = false # defined here, with the framework's own globals

  QUIET_METHODS = [:+, :-, :*, :/]
  # Comparing a member that was never set is almost always a missing default;
  # answering nil (false) or building an entity would let an if go either way.
  COMPARISONS = [:<, :>, :<=, :>=, :<=>, :between?, :clamp].freeze
  # The default a member wants, by the first method the game called on it.
  LIST_METHODS = [:each, :each_with_index, :map, :select, :reject, :find, :any?, :all?, :count,
                  :length, :size, :empty?, :include?, :<<, :push, :first, :last, :sort_by,
                  :each_slice, :sum, :flat_map, :reduce, :inject, :min_by, :max_by].freeze
  TEXT_METHODS = [:upcase, :downcase, :strip, :length, :start_with?, :end_with?, :gsub, :sub,
                  :split, :chars].freeze

  # $nil_punning_armed mirrors whether a member is armed, so that the entities'
  # writers, which run on every assignment, pay for one global read when
  # nothing is (the usual case) instead of a call.
  def self.__arm__ entity, hash, attribute, counts
    @armed = [entity, hash, attribute, counts]
    $nil_punning_armed = true
  end

  def self.armed
    @armed
  end

  def self.disarm!
    @armed = nil
    $nil_punning_armed = false
  end

  # A member that was read as nil and is now given a value (state.x ||= 0)
  # no longer stands behind nil.
  def self.__written__ entity, attribute
    armed = @armed
    disarm! if armed && armed[2] == attribute && armed[0].equal?(entity)
  end

  def self.default_for name
    return "[]" if LIST_METHODS.include? name
    return "\"\"" if TEXT_METHODS.include? name
    "0"
  end

  # Where the game called: the first line of the backtrace outside the
  # framework.
  def self.__game_line__
    line = caller.find { |l| !l.include?("vantor/") }
    line ? " (at #{line.split(':in ').first})" : ""
  end

  def assign_method_missing entity, hash, attribute, counts = {}
    NilClassFalseClass.__arm__ entity, hash, attribute, counts
  end

  def unassign_method_missing
    NilClassFalseClass.disarm!
  end

  def method_missing name, *args, &block
    armed = NilClassFalseClass.armed
    if armed.nil? || $nil_punning_disabled
      raise NoMethodError.new("undefined method '#{name}' for #{inspect}", name)
    end
    NilClassFalseClass.disarm!
    entity, hash, attribute, counts = armed
    $zel.log_info "* TRACE: nil punning: ~#{attribute}~ is #{inspect}; ~#{name}~ resolved against its entity." if $trace_nil_punning && $zel
    if COMPARISONS.include?(name)
      raise NoMethodError.new("* ERROR: ~#{attribute}~ is #{inspect}, so ~#{attribute} #{name} #{args[0].inspect}~ " \
                              "compares a member that was never given a value#{NilClassFalseClass.__game_line__}.\n" \
                              "** Give ~#{attribute}~ a default first, for example ~state.#{attribute} ||= 0~.", name)
    end
    if QUIET_METHODS.include?(name) || block || args.length > 2
      return NilClassFalseClass.__quiet_nil__(self, name, entity, attribute, counts)
    end
    s = name.to_s
    if s.end_with?("=") && s[0..-2].to_sym == attribute && args.length == 1
      hash[attribute] = args[0]
      return args[0]
    end
    if name == :[]
      if args[0].is_a? Symbol
        raise NoMethodError.new("* ERROR: ~#{attribute}~ is #{inspect}, so ~#{attribute}[#{args[0].inspect}]~ " \
                                "indexes an entity that was never initialised. That is disallowed.\n" \
                                "** Give ~#{attribute}~ a value first, for example " \
                                "~state.#{attribute} ||= { #{args[0]}: 0 }~.", name)
      end
      $zel.log_info "* WARNING: ~#{attribute}~ is #{inspect}, so ~#{attribute}[#{args[0].inspect}]~ is nil.\n" \
                    "** Initialise ~#{attribute}~ as an Array or a Hash first " \
                    "(~state.#{attribute} ||= []~)." if $zel
      return nil
    end
    child = Zel::OpenEntity.new
    child[:entity_name] = attribute
    hash[attribute] = child
    child.send name, *args
  end

  def self.__quiet_nil__ receiver, name, entity, attribute, counts
    count = (counts[name] || 0) + 1
    counts[name] = count
    where = "member ~#{attribute}~ of the entity #{entity.inspect[0, 200]}"
    default = default_for name
    if count > 5
      raise NoMethodError.new("* ERROR: ~#{name}~ was invoked on nil (#{where}) more than five times.\n" \
                              "** Give ~#{attribute}~ a default value, for example " \
                              "~state.#{attribute} ||= #{default}~.", name)
    end
    zel = $zel
    if zel
      if count == 1
        zel.log_warn "* Warning: Method invoked on nil.\n" \
                     "** ~#{name}~ was invoked on nil, the value of #{where}#{__game_line__}.\n" \
                     "** The result is nil. Give ~#{attribute}~ a default value " \
                     "(~state.#{attribute} ||= #{default}~)."
      elsif count == 4
        zel.log_warn "* Warning: further invocations of ~#{name}~ on nil (#{where}) are suppressed. " \
                     "A sixth one raises an error."
      end
    end
    nil
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end

module Zel
  class Runtime
    def disable_nil_punning!
      $nil_punning_disabled = true
      NilClassFalseClass.disarm!
    end

    def enable_nil_punning!
      $nil_punning_disabled = false
    end
  end
end
