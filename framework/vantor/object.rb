# Object-wide additions: every object answers primitive_marker (nil unless it
# is a drawable primitive), and the engine's vocabulary on every object:
# logging helpers, small value helpers, and the drawable mix-in macros.
# Nothing here shadows a core method.
class Object
  def primitive_marker
    nil
  end
end

class Object
  def log message, subsystem = nil
    Zel::Log.log_info message.to_s, subsystem
  end

  def log_spam message, subsystem = nil
    $zel ? $zel.log_spam(message.to_s, subsystem) : nil
  end

  def log_debug message, subsystem = nil
    $zel ? $zel.log_debug(message.to_s, subsystem) : nil
  end

  def log_info message, subsystem = nil
    Zel::Log.log_info message.to_s, subsystem
  end

  def log_warn message, subsystem = nil
    Zel::Log.log_warn message.to_s, subsystem
  end

  def log_error message, subsystem = nil
    Zel::Log.log_error message.to_s, subsystem
  end

  def log_unfiltered message, subsystem = nil
    $zel ? $zel.log_unfiltered(message.to_s, subsystem) : __puts__(message.to_s)
  end

  def log_important message, subsystem = nil
    Zel::Log.puts_important message.to_s
  end

  def log_print message
    log_info message
  end

  def log_once id, message, include_caller: false
    Zel::Log.puts_once id, message, include_caller: include_caller
  end

  def log_once_important id, message
    Zel::Log.puts_once_important id, message
  end

  def log_once_info id, message
    Zel::Log.puts_once_info id, message
  end

  def log_with_color color, message
    log_info Zel::Log.colorize(message.to_s, color)
  end

  def log_reset_color
    log_info XTERM_COLOR[:reset]
  end

  XTERM_COLOR.each_key do |color|
    next if color == :reset
    define_method("log_#{color}") { |message| log_with_color color, message }
  end

  def let
    yield self
  end

  def ivar name
    instance_variable_get("@#{name}")
  end

  def ivar! name, value
    instance_variable_set("@#{name}", value)
  end

  def numeric_or_default value, default = 0
    value.is_a?(Numeric) ? value : default
  end

  def f_or_default value, default = 0.0
    value.is_a?(Numeric) ? value.to_f : default
  end

  def i_or_default value, default = 0
    value.is_a?(Numeric) ? value.to_i : default
  end

  def s_or_default value, default = ""
    value.nil? ? default : value.to_s
  end

  def fast_rand
    rand
  end

  def comment *args
    nil
  end

  # The receiver's pairs (a Hash's, or an Array's [key, value] items) mapped
  # by the block into a new Hash: the block answers [key, value].
  def hmap
    result = {}
    each do |*pair|
      pair = pair.first if pair.length == 1 && pair.first.is_a?(Array)
      k, v = yield(*pair)
      result[k] = v
    end
    result
  end

  # A Hash from each item of the receiver to the block's answer for it.
  def associate
    result = {}
    each { |item| result[item] = yield(item) }
    result
  end

  # pretty_format (pf) and pretty_print (pp): an indented multi-line text of
  # the object (the receiver when none is given).
  def pretty_format o = self
    Zel::Fn.pretty_format o
  end

  def pretty_print o = self
    Zel::Fn.pretty_print o
  end

  def pf o = self
    Zel::Fn.pretty_format o
  end

  def pp o = self
    Zel::Fn.pretty_print o
  end

  # Runs the block once where it is written (each time its file loads, so a
  # saved file shows the result at once) and logs what it answered or raised.
  def repl
    return nil unless block_given?
    result = yield
    Zel::Log.log_info "* REPL RESULT:#{Zel::Fn.pretty_format(result)}"
    result
  rescue Exception => e
    Zel::Log.log_error "* REPL EXCEPTION: #{e.class}: #{e.message}"
    nil
  end

  # A repl that is switched off: the block does not run.
  def xrepl
    nil
  end

  # Logs what the receiver is and the methods it answers beyond an Object's.
  def help
    own = (public_methods - Object.instance_methods).map(&:to_s).sort
    text = "* HELP: #{self.class}\n"
    text += own.empty? ? "** It has no methods beyond an Object's." :
                         "** Methods:\n" + own.map { |m| "- #{m}" }.join("\n")
    Zel::Log.log_info text
    nil
  end
end

class Module
  def attr_sprite
    include AttrSprite
  end

  def attr_label
    include AttrLabel
  end

  def attr_rect
    include AttrRect
  end

  def attr_line
    include AttrLine
  end

  # attributes :a, :b defines a reader and a writer for each name.
  def attributes *names
    attr_accessor(*names)
  end
end
