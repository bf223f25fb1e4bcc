# Accessibility: games describe their labels, buttons and spoken
# notifications in args.outputs.a11y every tick. After the tick the entries
# are checked, labels sized, notifications released at a reading pace, and
# the list handed to the engine in window points. A screen reader's
# activation of a button reaches the game as a left click at its centre.
#
# Zel::A11yEmulation lets a developer without a screen reader walk the
# elements with the keyboard or a controller and read what would be spoken.
module Zel
  module A11y
    TRAITS = ["label", "notification", "button"].freeze
    HAND_OVER_EVERY = 30
    ACTIVATION_HOLD = 60
    TARGET_HOLD = 120
    TICKS_PER_WORD = 30
    ACTIVATION_WINDOW = 30
    CLICK_DELAY = 5

    # Entries keyed by their id's text, with their fields made uniform.
    def self.scrub entries, now
      result = {}
      entries.each do |key, entry|
        next if entry.nil?
        e = entry.is_a?(Hash) ? entry.dup : entry.to_h.dup
        e[:a11y_id] = key
        e[:a11y_trait] = e[:a11y_trait].to_s
        e[:a11y_notification_target] = e[:a11y_notification_target].to_s
        e[:a11y_text] = e[:a11y_text].to_s
        e[:a11y_notification_debounce] ||= 0
        e[:a11y_created_global_at] ||= now
        e[:a11y_hidden] = false if e[:a11y_hidden].nil?
        e.delete :w if e.key?(:w) && e[:w].nil?
        e.delete :h if e.key?(:h) && e[:h].nil?
        result[key.to_s] = e
      end
      result
    end

    # The reason an entry is refused, or nil.
    def self.invalid key, e
      if key.empty?
        "The key must be of type Symbol or String and have a length greater than zero.\n"
      elsif !TRAITS.include?(e[:a11y_trait])
        "~:a11y_trait~ must be either ~:label~, :notification, or ~:button~.\n"
      elsif e[:a11y_trait] == "notification" && e[:a11y_notification_target].empty? && e[:a11y_text].empty?
        "~:a11y_notification_target~ must be set or ~:a11y_text~ must be set.\n"
      elsif e[:a11y_trait] == "notification" && !e[:a11y_notification_target].empty? && !e[:a11y_text].empty?
        "~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.\n"
      elsif e[:a11y_trait] == "button" && (e[:w].nil? || e[:h].nil?)
        "~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.\n"
      end
    end

    def self.due_at n
      n[:a11y_entry][:a11y_created_global_at] + n[:a11y_entry][:a11y_notification_debounce]
    end

    def self.spoken_text e
      text = e[:a11y_text].to_s
      text = "#{text} . Button." if e[:a11y_trait] == "button"
      text
    end
  end

  class Runtime
    # Active with the engine's accessibility flag or the emulation.
    def a11y_enabled?
      @a11y_enabled || a11y_emulation.enabled ? true : false
    end

    def a11y_emulation
      @a11y_emulation ||= A11yEmulation.new(self)
    end

    def a11y_enable!
      a11y_emulation.enable!
    end

    # Speech where the platform has it; elsewhere a note in the log.
    def say text
      if @platform == "Mac OS X"
        @ffi_misc.say text.to_s
      else
        log_info "* INFO - A11y#say only supported on Mac (for now)."
      end
      nil
    end

    def a11y_disable!
      a11y_emulation.disable!
    end

    # Before the game's tick: the emulation's action, then a screen reader's
    # activation becomes a click at the element's centre.
    def tick_a11y_before
      a11y_emulation.tick_before if a11y_emulation.enabled
      activation = @args.inputs.a11y
      return unless activation[:activated]
      raw = activation[:activated_global_at_raw] || 0
      return if (Kernel.global_tick_count - raw).abs > A11y::ACTIVATION_WINDOW
      element = @args.outputs.a11y_processed[activation[:activated_id].to_s]
      return unless element
      mouse = @args.inputs.mouse
      mouse.x = element[:x] + element[:w] / 2.0
      mouse.y = element[:y] + element[:h] / 2.0
      at = Kernel.tick_count + A11y::CLICK_DELAY
      schedule_callback(at) { mouse_button_pressed 1 }
      schedule_callback(at + A11y::CLICK_DELAY) { mouse_button_up 1 }
    end

    # After the game's tick: check and size the entries, release
    # notifications, let the emulation draw, hand the list to the engine.
    def tick_a11y
      outputs = @args.outputs
      errors = nil
      if a11y_enabled?
        errors = __a11y_process__ outputs
        a11y_emulation.tick_after if a11y_emulation.enabled
      else
        outputs.a11y.clear
      end
      __a11y_hand_over__ outputs
      raise errors.join("\n") if errors && !errors.empty? && !@production
    end

    def __a11y_process__ outputs
      now = Kernel.global_tick_count
      entries = A11y.scrub outputs.a11y, now
      processed = {}
      errors = []
      seen = {}
      notifications = []
      entries.each do |key, e|
        next if e[:a11y_hidden]
        reason = A11y.invalid key, e
        if reason
          errors << "* ERROR: A11y invalid for #{key}. #{reason}#{e}\n"
          next
        end
        trait = e[:a11y_trait]
        if trait == "notification"
          seen[key] = e[:a11y_text]
          # Queued when it appears or its text changes, not every tick it stays.
          notifications << e unless @a11y_notifications_seen && @a11y_notifications_seen[key] == e[:a11y_text]
          next
        end
        if trait == "label" && (e[:w].nil? || e[:h].nil?)
          w, h = __a11y_label_size__ e
          e[:w] ||= w
          e[:h] ||= h
          e[:anchor_x] ||= 0
          e[:anchor_y] ||= 1
        end
        # The anchors applied, as Geometry.rect_props does (missing values 0).
        w = e[:w] || 0
        h = e[:h] || 0
        x = (e[:x] || 0) - w * (e[:anchor_x] || 0)
        y = (e[:y] || 0) - h * (e[:anchor_y] || 0)
        processed[key] = { x: x, y: y, w: w, h: h, a11y_id: e[:a11y_id],
                           a11y_text: e[:a11y_text], a11y_trait: trait,
                           a11y_notification_target: e[:a11y_notification_target],
                           a11y_notification_debounce: e[:a11y_notification_debounce],
                           a11y_created_global_at: e[:a11y_created_global_at] }
      end
      @a11y_notifications_seen = seen
      queue = outputs.a11y_notification_queue
      if notifications.any? { |n| !n[:a11y_notification_target].empty? }
        queue.reject! { |q| !q[:a11y_entry][:a11y_text].empty? && A11y.due_at(q) <= now }
        outputs.a11y_dequeue_notification_global_at = now
      end
      notifications.each { |n| queue << { a11y_id: n[:a11y_id], a11y_entry: n } }
      if @args.inputs.a11y[:activated]
        outputs.a11y_dequeue_notification_global_at = now + A11y::ACTIVATION_HOLD
      end
      outputs.a11y_processed = processed
      @a11y_released = nil
      __a11y_release__ outputs, processed, queue, now
      outputs.a11y.clear
      errors
    end

    def __a11y_release__ outputs, processed, queue, now
      return if now < (outputs.a11y_dequeue_notification_global_at || 0)
      due = queue.select { |q| A11y.due_at(q) <= now }
      return if due.empty?
      pick = due.min_by { |q| A11y.due_at(q) }
      queue.delete pick
      e = pick[:a11y_entry]
      target = e[:a11y_notification_target]
      if !target.empty? && !processed.key?(target)
        notify! "A11y Notification Warning: A11y Notification Target does not exist: #{target}. Skipping."
        return
      end
      processed[e[:a11y_id].to_s] = { x: 0, y: 0, w: 0, h: 0, a11y_id: e[:a11y_id], a11y_text: e[:a11y_text],
                                      a11y_trait: "notification", a11y_notification_target: target,
                                      a11y_notification_debounce: e[:a11y_notification_debounce],
                                      a11y_created_global_at: e[:a11y_created_global_at] }
      @a11y_released = e
      words = e[:a11y_text].split(" ").length
      hold = target.empty? ? A11y::TICKS_PER_WORD * words : A11y::TARGET_HOLD
      outputs.a11y_dequeue_notification_global_at = now + hold
    end

    # Width and height of a label's longest line, remembered by text, size
    # and font.
    def __a11y_label_size__ e
      @a11y_label_sizes ||= {}
      key = [e[:a11y_text], e[:size_enum], e[:size_px], e[:font]]
      cached = @a11y_label_sizes[key]
      return cached if cached
      @a11y_label_sizes.clear if @a11y_label_sizes.length > 1000
      longest = e[:a11y_text].split("\n").max_by(&:length) || ""
      box = calcstringbox(longest, e[:size_enum] || 0, e[:font], size_px: e[:size_px]) || [0, 0]
      @a11y_label_sizes[key] = [box[0], box[1]]
    end

    # Every 30th global tick, or with a notification: the processed elements
    # in window points (top-left origin), sorted by y, then x.
    def __a11y_hand_over__ outputs
      processed = outputs.a11y_processed
      with_notification = processed.any? { |_, e| e[:a11y_trait] == "notification" }
      return unless with_notification || Kernel.global_tick_count % A11y::HAND_OVER_EVERY == 0
      g = @args.grid
      scale = (g.allscreen_w_pt || g.allscreen_w).to_f / (g.allscreen_w || 1280)
      ox = (g.allscreen_offset_x || 0) * scale
      oy = (g.allscreen_offset_y || 0) * scale
      all_h = (g.allscreen_h || g.h) * scale
      list = processed.map do |_, e|
        x = ox + e[:x] * scale
        h = e[:h] * scale
        y = all_h - (oy + e[:y] * scale) - h
        { x: x, y: y, w: e[:w] * scale, h: h, a11y_id: e[:a11y_id].to_s, a11y_trait: e[:a11y_trait],
          a11y_text: A11y.spoken_text(e).gsub("\n", " "), a11y_notification_target: e[:a11y_notification_target] }
      end
      list.sort! { |a, b| a[:y] == b[:y] ? a[:x] <=> b[:x] : a[:y] <=> b[:y] }
      __ffi_draw_command__ :draw_a11ys, list
    end
  end

  class Outputs
    def a11y_dequeue_notification_global_at
      @a11y_dequeue_notification_global_at || 0
    end

    attr_writer :a11y_dequeue_notification_global_at

    def a11y_pending_notifications?
      @a11y_processed.any? { |_, e| e[:a11y_trait] == "notification" } || !@a11y_notification_queue.empty?
    end

    def a11y_clear_pending_notifications!
      @a11y_notification_queue.clear
      @a11y_dequeue_notification_global_at = 0
    end
  end

  # The screen-reader emulation: keys (or controller one) choose an element
  # and act on it; what would be spoken is shown and printed.
  class A11yEmulation
    attr_reader :enabled, :current_key, :current, :action, :disabled_at, :disabled_via_ctrl_r_at

    GUIDANCE = "* INFO: A11y Emulation: No element to interact with.\n" \
               "Add elements to ~args.outputs.a11y~ every tick, for example:\n" \
               "#+begin_src\n" \
               "  args.outputs.a11y[:start] = { a11y_text: \"Start\", a11y_trait: :button,\n" \
               "                                x: 600, y: 300, w: 80, h: 40 }\n" \
               "#+end_src\n" \
               "A label without ~w~ and ~h~ is measured from its text (its longest line) with\n" \
               "its ~size_enum~, ~size_px~ and ~font~; its ~x~ and ~y~ are then its top-left corner.\n"

    def initialize runtime
      @runtime = runtime
      @enabled = false
    end

    def enable!
      return if @enabled
      if @disabled_via_ctrl_r_at && Kernel.global_tick_count - @disabled_via_ctrl_r_at < 60
        @disabled_via_ctrl_r_at = nil
        @runtime.reset_next_tick
        return
      end
      @enabled = true
      @runtime.notify! "A11y Emulation: Enabled"
    end

    def disable!
      @enabled = false
      @disabled_at = Kernel.global_tick_count
      @current_key = nil
      @current = nil
      @runtime.notify! "A11y Emulation: Disabled"
    end

    def disable_via_ctrl_r!
      disable!
      @disabled_via_ctrl_r_at = Kernel.global_tick_count
    end

    def reset
      @enabled = false
      @current_key = nil
      @current = nil
      @action = nil
    end

    def args
      @runtime.args
    end

    def reading_order
      args.outputs.a11y_processed.to_a.sort do |(_, a), (_, b)|
        a[:y] == b[:y] ? a[:x] <=> b[:x] : b[:y] <=> a[:y]
      end
    end

    def choose_action
      kb = args.inputs.keyboard
      pad = args.inputs.controller_one
      down = kb.key_down
      shift = kb.key_held.shift || kb.key_down.shift
      pd = pad ? pad.key_down : nil
      if (shift && (down.left || down.up)) || (pd && pd.l3)
        :first
      elsif (shift && (down.right || down.down)) || (pd && pd.r3)
        :last
      elsif down.left || (pd && (pd.left || pd.up))
        :previous
      elsif down.right || (pd && (pd.right || pd.down))
        :next
      elsif down.enter || (pd && pd.a)
        :activate
      elsif down.backspace
        :back
      elsif down.m
        :magic_tap
      elsif down.i
        :info
      end
    end

    def tick_before
      console = @runtime.console
      return if console.visible?
      kb = args.inputs.keyboard
      return if Console::TOGGLE_KEYS.any? { |k| kb.key_down_or_held?(k) }
      @action = choose_action
      order = reading_order
      if @action && @action != :first && @action != :last && @current_key.nil? && !order.empty?
        @current_key, @current = order.first
      end
      case @action
      when :first
        move_to order.first
      when :last
        move_to order.last
      when :previous, :next
        step(@action == :next ? 1 : -1, order)
      when :info
        speak A11y.spoken_text(@current) if @current
      when :activate
        activate
      end
      # :back and :magic_tap have no behaviour of their own.
      args.inputs.last_active = :mouse if @action
      @action = nil
      # The game sees no input but the activation's click.
      activation = args.inputs.a11y.dup
      args.inputs.clear
      args.inputs.a11y.merge! activation
    end

    def move_to pair
      return unless pair
      @current_key, @current = pair
      speak A11y.spoken_text(@current)
    end

    def step direction, order
      return unless @current
      rects = order.map { |_, e| e }
      found = Geometry.rect_navigate(rect: @current, rects: rects, left_right: direction, up_down: 0,
                                     wrap_x: true, wrap_y: true)
      return if found.nil? || found.equal?(@current)
      pair = order.find { |_, e| e.equal? found }
      move_to pair
    end

    def activate
      return unless @current
      if @current[:a11y_trait] == "button"
        a = args.inputs.a11y
        a[:activated] = true
        a[:activated_at] = Kernel.tick_count
        a[:activated_global_at] = Kernel.global_tick_count
        a[:activated_global_at_raw] = Kernel.global_tick_count
        a[:activated_id] = @current_key.to_s
        @runtime.log_info "A11y Emulation: activated #{a}"
      else
        text = @current[:a11y_text].to_s
        text = "#{text} . Label." if @current[:a11y_trait] == "label"
        speak text
      end
    end

    def speak message
      @runtime.notify_extended! message: message, duration: 60, overwrite: true
      @runtime.log_info "\n#{message}"
      if @runtime.platform == "Mac OS X"
        @runtime.say message.gsub("...", "elipses, ").gsub("\n", " ").gsub(".", ", ")
      end
    end

    def tick_after
      inputs = args.inputs
      left = inputs.mouse.instance_variable_get(:@buttons).left
      left.click = nil
      left.up = nil
      processed = args.outputs.a11y_processed
      if processed.empty?
        unless @guidance_logged
          @guidance_logged = true
          @runtime.log_info GUIDANCE
        end
        @current_key = nil
        @current = nil
        return
      end
      released = @runtime.instance_variable_get(:@a11y_released)
      if released
        target = released[:a11y_notification_target].to_s
        if !target.empty?
          @runtime.notify! target
          if processed[target]
            @current_key = target
            @current = processed[target]
            speak A11y.spoken_text(@current)
          else
            speak "A11y Target not found: #{target}"
          end
        else
          speak "\"#{released[:a11y_text]}\"."
        end
      end
      @current = processed[@current_key.to_s] if @current_key
      reserved = args.outputs.reserved
      processed.each_value do |e|
        reserved << { x: e[:x] - 2, y: e[:y] - 2, w: e[:w] + 4, h: e[:h] + 4, r: 255, g: 0, b: 0, a: 128,
                      primitive_marker: :border }
      end
      return unless @current
      c = @current
      reserved << { x: c[:x] - 2, y: c[:y] - 2, w: c[:w] + 4, h: c[:h] + 4, r: 255, g: 0, b: 0, a: 255,
                    primitive_marker: :border }
      label = c[:a11y_trait] == "label"
      lx = c[:x] + c[:w] / 2.0
      ly = label ? c[:y] + c[:h] / 2.0 : c[:y] + c[:h] + 4
      ay = label ? -0.5 : 0
      reserved << { x: lx + 1, y: ly - 1, text: @current_key.to_s, anchor_x: 0.5, anchor_y: ay,
                    r: 255, g: 255, b: 255, primitive_marker: :label }
      reserved << { x: lx, y: ly, text: @current_key.to_s, anchor_x: 0.5, anchor_y: ay, r: 255, g: 0, b: 0,
                    primitive_marker: :label }
    end
  end
end
