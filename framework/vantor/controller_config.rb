# The controller configuration screen: a joystick the platform has no mapping
# for is configured here. The screen asks for each of 25 controls in turn,
# learns which raw button, hat or axis it is, lets the player try the result,
# and on saving hands one mapping line to the engine, which applies it, keeps it
# in user_controller_mappings.txt and turns the joystick into a game
# controller. While the screen is up the game's tick is not called.
#
# A pad alone can finish or leave it: a control nobody answers within 10 s is
# skipped, a joystick silent for 30 s is ignored, and in the try-out view
# holding start (or A) for 2 s saves and holding back (or B) reconfigures.
module Zel
  class Controller
    class Config
      # x, y (lower-left corner of the highlight on the picture), name, field.
      PARTS = [
        [919, 282, "A button", "a"], [960, 323, "B button", "b"],
        [878, 323, "X button", "x"], [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"], [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"], [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"], [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"], [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"], [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"],
        [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"], [360, 322, "D-pad right", "dpright"],
        [318, 280, "D-pad down", "dpdown"], [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"], [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ]
      PART_A = 0
      PART_B = 1
      PART_BACK = 22
      PART_START = 24

      PUSHED = 16000      # an axis this far from its rest is pushed
      RELEASED = 10000    # and back within this of its rest is released
      SKIP_TICKS = 600    # a control nobody answers is skipped after 10 s
      IDLE_TICKS = 1800   # a joystick silent for 30 s is ignored
      HOLD_TICKS = 120    # holding save or reconfigure for 2 s in the try-out view
      HATS = [1, 2, 4, 8] # up, right, down, left: no diagonals

      UNKNOWN = "We don't recognize this controller, so tell us about it!"
      TRY_OUT = "Now play around with the controller, and make sure it feels right!"
      ASK_HELP = "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, " \
                 "[SPACE]: Skip this button"
      ASK_PAD_HELP = "Controller only: a button left alone is skipped after 10 s, " \
                     "and 30 s without any input ignores the controller."
      TRY_HELP = "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration"
      TRY_PAD_HELP = "Controller only: hold START (or A) for 2 s to save, " \
                     "BACK (or B) for 2 s to reconfigure."
      DISABLE_HINT = "(You can disable this screen with $zel.disable_controller_config " \
                     "at the top of main.rb)"

      attr_accessor :disabled
      attr_reader :raw_joysticks, :target, :animation_duration, :toggled_at, :fading,
                  :current_part, :part_alpha, :part_alpha_increment, :joystick_state,
                  :playing_around, :used_bindings, :bindings

      def initialize runtime
        @runtime = runtime
        @raw_joysticks = {}
        @target = nil
        @animation_duration = 1.5
        @toggled_at = 0
        @fading = 0
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = {}
        @playing_around = false
        @used_bindings = {}
        @bindings = []
        @disabled = false
        # jid => { axis => the first value reported }: SDL reports each
        # axis's resting value first, fading or not, target or not.
        @axis_starts = {}
        @last_input_at = 0
        @part_asked_at = 0
        @held_since = {}
      end

      def fade_ticks
        (@animation_duration * 60).to_i
      end

      # ------------------------------------------------ what the engine reports

      def rawjoystick_connected jid, name, guid
        return nil if jid.nil? || jid < 0
        @raw_joysticks[jid] = { name: name, guid: guid }
        nil
      end

      def rawjoystick_disconnected jid
        return nil if jid.nil? || jid < 0
        @axis_starts.delete jid
        if @target && @target[0] == jid
          # The joystick being configured left: the screen fades out and the
          # game gets its tick back. The engine has closed it already.
          @target[0] = -1
          @playing_around = false
          start_fade_out unless @fading == -1
          return nil
        end
        return nil unless @raw_joysticks.key? jid
        @raw_joysticks.delete jid
        misc.close_raw_joystick jid
        nil
      end

      def rawjoystick_axis jid, axis, value
        starts = (@axis_starts[jid] ||= {})
        starts[axis] = value unless starts.key? axis
        return nil unless listening? jid
        @last_input_at = Kernel.global_tick_count
        axes = (@joystick_state[:axes] ||= {})
        start = starts[axis]
        a = (axes[axis] ||= { moving: false, startingval: start, currentval: start,
                              farthestval: start })
        a[:moving] = true
        a[:currentval] = value
        if (value - a[:startingval]).abs > (a[:farthestval] - a[:startingval]).abs
          a[:farthestval] = value
        end
        return nil if @playing_around
        travel = a[:farthestval] - a[:startingval]
        if travel.abs >= PUSHED && (value - a[:startingval]).abs <= RELEASED
          set_binding axis_binding(axis, a[:startingval], travel)
        end
        nil
      end

      def rawjoystick_hat jid, hat, value
        return nil unless listening? jid
        @last_input_at = Kernel.global_tick_count
        (@joystick_state[:hats] ||= {})[hat] = value
        set_binding "h#{hat}.#{value}" if !@playing_around && HATS.include?(value)
        nil
      end

      def rawjoystick_button jid, button, pressed
        return nil unless listening? jid
        @last_input_at = Kernel.global_tick_count
        (@joystick_state[:buttons] ||= {})[button] = pressed
        set_binding "b#{button}" if pressed && !@playing_around
        nil
      end

      def listening? jid
        @target && @target[0] == jid && @fading == 0
      end

      # A stick half by the direction of its travel; an axis resting beyond
      # the push distance (a trigger) as the whole axis, inverted when it
      # rests at the top.
      def axis_binding axis, start, travel
        return "a#{axis}~" if start > PUSHED
        return "a#{axis}" if start < -PUSHED
        travel < 0 ? "-a#{axis}" : "+a#{axis}"
      end

      # ------------------------------------------------------------ learning

      def set_binding binding
        return false if @used_bindings.key? binding
        @bindings[@current_part] = binding
        @used_bindings[binding] = @current_part
        next_part
        true
      end

      def next_part
        if @current_part >= PARTS.size - 1
          @playing_around = true
          @held_since.clear
        else
          @current_part += 1
        end
        move_to_different_part
      end

      def previous_part
        return if @current_part <= 0
        @current_part -= 1
        previous = @bindings[@current_part]
        @used_bindings.delete previous if previous
        @bindings[@current_part] = nil
        move_to_different_part
      end

      def move_to_different_part
        (@joystick_state[:axes] || {}).each_value { |a| a[:farthestval] = a[:startingval] }
        @part_asked_at = Kernel.global_tick_count
      end

      # ----------------------------------------------------------- the screen

      def should_tick?
        !@disabled && !@target.nil?
      end

      def choose_target
        return true if @target
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          info = @raw_joysticks.delete jid
          next if jid < 0 || info[:guid].nil? || info[:guid].empty?
          @target = [jid, info]
          gt = Kernel.global_tick_count
          @toggled_at = gt
          @fading = 1
          @current_part = 0
          @part_alpha = 0
          @part_alpha_increment = 10
          @joystick_state = {}
          @used_bindings = {}
          @bindings = []
          @playing_around = false
          @last_input_at = gt
          @part_asked_at = gt
          @held_since = {}
          return true
        end
        false
      end

      def start_fade_out
        @toggled_at = Kernel.global_tick_count
        @fading = -1
      end

      def tick args
        return false if @disabled
        return true if play_around args
        return false unless choose_target
        gt = Kernel.global_tick_count
        if @fading == 0
          keys = args.inputs.keyboard.key_down
          if keys.escape || gt - @last_input_at >= IDLE_TICKS
            start_fade_out
          elsif keys.backspace
            previous_part
          elsif keys.space || gt - @part_asked_at >= SKIP_TICKS
            next_part
          end
        end
        value = fade_value gt
        if @fading == -1 && fade_done?(gt)
          misc.close_raw_joystick @target[0] if @target[0] >= 0
          @target = nil
          @fading = 0
          return false
        end
        render_basics args, (@fading == -1 ? "" : UNKNOWN), value
        return true if value < 255
        return true if @playing_around # the try-out view starts next tick
        w = width
        left = (SKIP_TICKS - (gt - @part_asked_at) + 59) / 60
        label args, w / 2, 575, "Please press the #{PARTS[@current_part][2]}. " \
                                "(Skipped in #{left} s.)"
        render_part_highlight args, @current_part, @part_alpha
        label args, w / 2, 120, ASK_PAD_HELP
        label args, w / 2, 90, ASK_HELP
        label args, w / 2, 60, DISABLE_HINT unless @runtime.production
        pulse
        true
      end

      # The fade's time is up (its value reaches 0 before that, truncated).
      def fade_done? gt
        gt - @toggled_at >= fade_ticks
      end

      # 0..255: the fade in or out at this global tick; steady is 255.
      def fade_value gt
        return 255 if @fading == 0
        t = (gt - @toggled_at) / fade_ticks.to_f
        t = 0.0 if t < 0
        t = 1.0 if t > 1
        if @fading == 1
          value = 255 * (1 - Easing.quint(1 - t))
          if t >= 1
            @fading = 0
            @part_asked_at = gt
            @last_input_at = gt
          end
          value.to_i
        else
          (255 * Easing.quint(1 - t)).to_i
        end
      end

      def pulse
        @part_alpha += @part_alpha_increment
        if @part_alpha_increment > 0 && @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha_increment < 0 && @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
      end

      # ------------------------------------------------------ the try-out view

      def play_around args
        return false unless @playing_around
        keys = args.inputs.keyboard.key_down
        if keys.escape || held_long?(:reconfigure, bound_control(PART_BACK, PART_B))
          start_again
        elsif keys.space || held_long?(:save, bound_control(PART_START, PART_A))
          save
          return false
        end
        render_basics args, TRY_OUT
        w = width
        label args, w / 2, 120, TRY_PAD_HELP
        label args, w / 2, 90, TRY_HELP
        active_bindings.each { |b| render_part_highlight_from_bindstr args, b }
        true
      end

      def bound_control part, fallback
        @bindings[part] || @bindings[fallback]
      end

      # True once the control has been active for HOLD_TICKS in a row.
      def held_long? kind, binding
        unless binding && active_bindings.include?(binding)
          @held_since.delete kind
          return false
        end
        since = (@held_since[kind] ||= Kernel.global_tick_count)
        Kernel.global_tick_count - since >= HOLD_TICKS
      end

      def start_again
        @current_part = 0
        @bindings = []
        @used_bindings = {}
        @part_alpha = 0
        @part_alpha_increment = 10
        @playing_around = false
        @held_since = {}
        move_to_different_part
      end

      def save
        jid, info = @target
        misc.add_controller_config build_binding_string
        misc.convert_rawjoystick_to_controller jid
        @target[0] = -1
        # Other joysticks of the same kind take the same mapping and leave the list.
        @raw_joysticks.keys.each do |other|
          next unless @raw_joysticks[other][:guid] == info[:guid]
          @raw_joysticks.delete other
          misc.convert_rawjoystick_to_controller other
        end
        @playing_around = false
        @held_since = {}
        start_fade_out
      end

      # The bindings of the controls active now: axes pushed (by the side of
      # their value, triggers pulled), hats off centre, buttons pressed.
      def active_bindings
        found = []
        (@joystick_state[:axes] || {}).each do |axis, a|
          start = a[:startingval]
          value = a[:currentval]
          if start > PUSHED || start < -PUSHED
            found << axis_binding(axis, start, value - start) if (value - start).abs >= PUSHED
          elsif value.abs >= PUSHED
            found << (value < 0 ? "-a#{axis}" : "+a#{axis}")
          end
        end
        (@joystick_state[:hats] || {}).each { |hat, v| found << "h#{hat}.#{v}" if v != 0 }
        (@joystick_state[:buttons] || {}).each { |b, down| found << "b#{b}" if down }
        found
      end

      # ------------------------------------------------------ the mapping line

      def build_binding_string
        items = []
        i = 0
        while i < PARTS.size
          binding = @bindings[i]
          field = PARTS[i][3]
          unless binding
            i += 1
            next
          end
          following = @bindings[i + 1]
          if field.start_with?("-") && following && PARTS[i + 1][3] == "+#{field[1..-1]}" &&
             half_axis(binding) && half_axis(binding) == half_axis(following) &&
             binding[0] != following[0]
            name = field[1..-1]
            axis = half_axis(binding)
            items << (binding[0] == "-" ? "#{name}:a#{axis}" : "#{name}:a#{axis}~")
            i += 2
            next
          end
          items << "#{field}:#{binding}"
          i += 1
        end
        guid = @target ? @target[1][:guid] : ""
        name = (@target ? @target[1][:name] : "").to_s.tr(",", " ")
        "#{guid},#{name},platform:#{@runtime.platform},#{items.join(',')}"
      end

      # The axis index of "+aN" or "-aN"; nil for every other binding.
      def half_axis binding
        return nil unless binding.start_with?("+a") || binding.start_with?("-a")
        binding[2..-1]
      end

      # ----------------------------------------------------------- drawing

      def width
        @runtime.logical_width || 1280
      end

      def label args, x, y, text, size = 0, a = 255
        args.outputs.primitives << { x: x, y: y, text: text, size_enum: size, alignment_enum: 1,
                                     r: 0, g: 0, b: 0, a: a, primitive_marker: :label }
      end

      def render_basics args, message, fade = 255
        w = width
        h = @runtime.logical_height || 720
        out = args.outputs.primitives
        out << { x: 0, y: 0, w: w, h: h, r: 255, g: 255, b: 255, a: fade,
                 primitive_marker: :solid }
        out << { x: 0, y: 0, w: w, h: h, path: "orvane-controller.png", angle: 0, a: fade,
                 r: 255, g: 255, b: 255, primitive_marker: :sprite }
        label args, w / 2, 700, @target ? @target[1][:name].to_s : "", 2, fade
        label args, w / 2, 650, message if message && !message.empty?
      end

      def render_part_highlight args, part, alpha = 255
        x, y = PARTS[part]
        out = args.outputs.primitives
        [[0, 41], [1, 43], [2, 45]].each do |grow, size|
          out << { x: x - grow, y: y - grow, w: size, h: size, r: 255, g: 0, b: 0, a: alpha,
                   primitive_marker: :border }
        end
      end

      def render_part_highlight_from_bindstr args, binding, alpha = 255
        part = @used_bindings[binding]
        render_part_highlight args, part, alpha if part
      end

      def misc
        @runtime.ffi_misc
      end
    end
  end
end
