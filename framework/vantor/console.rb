# The in-game developer console: the log in its level colours, a prompt that
# evaluates Ruby inside the game with locals kept from one command to the
# next, a history kept across runs, toasts, and the slide over the game. The
# runtime opens it when an exception stops the game and resumes the game when
# it is hidden again.
module Zel
  class Console
    # The key left of 1 on common layouts: ` (US), ~, ² (French), § (Nordic),
    # º (Spanish), ^ (German).
    TOGGLE_KEYS = [:backtick, :tilde, :superscript_two, :section, :ordinal_indicator, :caret].freeze
    HISTORY_FILE = "logs/console_history.txt".freeze
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"].freeze
    FATAL_TEXT = "* FATAL: The Zel::Console console threw an unhandled exception and has been reset. " \
                 "You should report this exception (along with reproduction steps) to Orvane.".freeze
    DISABLED_TEXT = "Console is currently disabled (this message will not show up in a production build).".freeze
    PUBLISH_TEXT = "* INFO:\n" \
                   "It looks like you are trying to publish your game. The orvane-publish\n" \
                   "command must be run from your terminal (not the Orvane Console).\n".freeze
    HEIGHT = 470

    attr_reader :show_reason, :shown_at, :toggled_at, :archived_log, :prompt,
                :menu, :history, :toast_ids, :font_style, :logo
    attr_accessor :command_set_at, :max_log_lines, :max_history, :animation_duration,
                  :last_command, :last_command_errored, :log_offset,
                  :background_color, :header_color, :header_2_color, :header_3_color, :code_color,
                  :comment_color, :spam_color, :debug_color, :text_color, :warn_color,
                  :error_color, :unfiltered_color

    def initialize
      @visible = false
      @enabled = true
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @show_reason = nil
      @shown_at = -1
      @toggled_at = nil
      @hidden_at = nil
      @command_set_at = nil
      @log = ["Console ready."]
      @log_levels = [2]
      @archived_log = []
      @max_log_lines = 1000
      @max_history = 5000
      @history = []
      @history_loaded = false
      @logo = "console-logo.png"
      @animation_duration = 60
      @toast_ids = []
      @prompt = Prompt.new
      @menu = Menu.new self
      @log_offset = 0
      @inertia = 0.0
      @pending_primitives = []
      @pending_clears = []
      @last_text = nil
      @last_base = nil
      @repeat = 1
      @disabled_notice_shown = false
      @background_color = Color.new(0, 0, 0, 255)
      @header_color = Color.new(94, 170, 248)
      @header_2_color = Color.new(216, 95, 135)
      @header_3_color = Color.new(214, 134, 214)
      @code_color = Color.new(210, 168, 255)
      @comment_color = Color.new(0, 200, 100)
      @spam_color = Color.new(160, 160, 160)
      @debug_color = Color.new(0, 255, 0)
      @text_color = Color.new(255, 255, 255)
      @warn_color = Color.new(255, 255, 0)
      @error_color = Color.new(255, 80, 80)
      @unfiltered_color = Color.new(0, 255, 255)
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def enabled?
      @enabled
    end

    def enable
      @enabled = true
    end

    def disable
      hide
      @enabled = false
    end

    def console_toggle_keys
      TOGGLE_KEYS
    end

    def show reason = nil
      return unless @enabled
      @show_reason = reason
      @shown_at = Kernel.global_tick_count
      return if @visible
      toggle
    end

    alias_method :open, :show

    def hide
      return unless @visible
      # A command the engine put there (the reset offered after an exception)
      # and nobody ran must not wait in the prompt for the next opening.
      @prompt.clear if @prefilled && @prompt.current_input_str == @prefilled
      @prefilled = nil
      toggle
      @hidden_at = Kernel.global_tick_count
      __trim_log__
      @archived_log.concat @log
      @archived_log.shift(@archived_log.length - @max_log_lines) if @archived_log.length > @max_log_lines
      @log = []
      @log_levels = []
      @last_text = nil
      @log_offset = 0
      @show_reason = nil
    end

    alias_method :close, :hide

    def toggle
      @visible = !@visible
      @toggled_at = Kernel.global_tick_count
    end

    # True when the console was hidden during the current engine tick.
    def hidden_during_global_tick? global_tick
      @hidden_at && @hidden_at == global_tick && !@visible
    end

    # How far the console has slid in: 0 hidden … 1 shown. The slide counts
    # engine ticks, which go on while the game is paused.
    def slide
      return(@visible ? 1.0 : 0.0) unless @toggled_at
      gt = Kernel.global_tick_count
      perc = Easing.smooth_stop(start_at: @toggled_at, duration: @animation_duration,
                                tick_count: gt, power: 5)
      @visible ? perc : 1.0 - perc
    end

    # ---- the log --------------------------------------------------------------

    # The visible lines (at most max_log_lines) and their levels.
    def log
      __trim_log__ if @log.length > @max_log_lines
      @log
    end

    def log_levels
      __trim_log__ if @log.length > @max_log_lines
      @log_levels
    end

    # Runs for every log entry, console open or not: the cap is kept in
    # batches (the readers trim the rest).
    def __trim_log__
      drop = @log.length - @max_log_lines
      return if drop <= 0
      @log.shift drop
      @log_levels.shift drop
    end

    # Appends the lines of obj's text with a level colour (-1 … 5; nil is 2).
    # The same text again turns the last line into "line (n)".
    def add_text obj, loglevel = -1
      text = String === obj ? obj : obj.to_s
      level = Integer === loglevel && loglevel >= -1 && loglevel <= 5 ? loglevel : __level__(loglevel)
      if text == @last_text && !@log.empty?
        @repeat += 1
        @log[-1] = "#{@last_base} (#{@repeat})"
        return
      end
      @last_text = text
      @repeat = 1
      if text.include?("\n")
        lines = text.split("\n")
        lines = [""] if lines.empty?
        lines.each do |line|
          @log << line
          @log_levels << level
        end
        @last_base = lines.last
      else
        @log << text
        @log_levels << level
        @last_base = text
      end
      __trim_log__ if @log.length > @max_log_lines + 256
    end

    def __level__ level
      return 2 if level.nil?
      level = level.to_i
      level < -1 ? -1 : (level > 5 ? 5 : level)
    end

    def clear
      @log = []
      @log_levels = []
      @last_text = nil
      @log_offset = 0
    end

    def clear_logs global_at: Kernel.global_tick_count
      @pending_clears << global_at
    end

    def add_primitive obj, global_at: Kernel.global_tick_count
      @pending_primitives << [global_at, obj]
    end

    def scroll_to_bottom
      @log_offset = 0
      @inertia = 0.0
    end

    # ---- toasts ------------------------------------------------------------------

    def toast id, *messages
      toast_extended id, 300, *messages
    end

    def toast_extended id, duration, *messages
      return if @toast_ids.include? id
      @toast_ids << id
      messages.each { |m| add_text m, 2 }
      $zel.notify! messages.map(&:to_s).join(" "), duration if $zel && !messages.empty?
    end

    def perma_toast id, messages
      messages = [messages] unless messages.is_a? Array
      messages.each { |m| add_text m, 2 }
    end

    def forget_toasts
      @toast_ids.clear
    end

    # ---- the prompt and commands ------------------------------------------------------

    def prompt_text
      @prompt.current_input_str
    end

    def set_command text, show_reason = nil
      set_command_silent text
      show show_reason if show_reason
    end

    def set_command_silent text
      @prompt.text = text.to_s
      @prefilled = @prompt.current_input_str.dup
      @command_set_at = Kernel.global_tick_count
    end

    def set_command_with_history text, show_reason = nil
      add_history text
      set_command text, show_reason
    end

    def set_command_extended histories: [], command: ""
      histories.each { |h| add_history h }
      set_command command
    end

    def set_system_command text
      set_command text, :system
    end

    def add_history command
      command = command.to_s
      return if command.strip.empty?
      @history.delete command
      @history.unshift command
      @history = @history.first(@max_history) if @history.length > @max_history
    end

    def eval_the_set_command
      command = @prompt.current_input_str.strip
      return if command.empty?
      add_history command
      save_history
      @prompt.clear
      @log_offset = 0
      if QUIT_COMMANDS.include? command
        $zel.request_quit if $zel
        return
      end
      if command.start_with?("./orvane-publish") || command.start_with?(".\\orvane-publish") ||
         command.start_with?("orvane-publish")
        add_text PUBLISH_TEXT, 2
        return
      end
      @last_command = command
      output = ConsoleEvaluator.evaluate command
      # The log keeps what was run from the console and what it answered.
      if $zel
        text = output[0] == :silent ? "-> #{command}" : "-> #{command}\n#{output[1]}"
        output[0] == :error ? $zel.log_error(text, "Console") : $zel.log_info(text, "Console")
      end
      # The echo and the result are one block: the same block again is
      # counted on its last line.
      if output[0] == :silent
        add_text "-> #{command}", -1
      else
        before = @log.length
        add_text "-> #{command}\n#{output[1]}", output[0] == :error ? 4 : 2
        echo_lines = command.split("\n").length
        if @log.length > before
          first = @log.length - (@log.length - before)
          echo_lines.times { |i| @log_levels[first + i] = -1 if first + i < @log_levels.length }
        end
      end
      @last_command_errored = output[0] == :error
    end

    # ---- history ------------------------------------------------------------------

    # The file holds the commands oldest first, one per line after a marker
    # line (a command with line breaks keeps them as "\n", and a backslash as
    # "\\"): each command appends one line, and the file is written anew
    # (without the repeats and the oldest beyond max_history) only once it
    # holds twice as many lines as it keeps. A file without the marker is
    # newest first, as it was written before.
    HISTORY_MARKER = "# console history, oldest first".freeze

    def save_history
      zel = $zel
      return unless zel
      if @history_file_lines && @history_file_lines < 2 * @max_history && !@history.empty?
        if zel.ffi_file.append_root(HISTORY_FILE, escape(@history[0]) + "\n")
          @history_file_lines += 1
          return
        end
      end
      text = @history.reverse.map { |h| escape h }.join("\n")
      zel.ffi_file.write_root HISTORY_FILE, "#{HISTORY_MARKER}\n#{text}\n"
      @history_file_lines = @history.length
    end

    def escape command
      out = ""
      command.each_char do |c|
        out << (c == "\\" ? "\\\\" : c == "\n" ? "\\n" : c)
      end
      out
    end

    def unescape line
      out = ""
      i = 0
      while i < line.length
        c = line[i]
        if c == "\\" && i + 1 < line.length
          i += 1
          out << (line[i] == "n" ? "\n" : line[i])
        else
          out << c
        end
        i += 1
      end
      out
    end

    def load_history
      @history_loaded = true
      zel = $zel
      return unless zel
      text = zel.ffi_file.read HISTORY_FILE
      return unless text
      lines = text.split("\n")
      oldest_first = lines[0] == HISTORY_MARKER
      lines.shift if oldest_first
      lines.reverse! if oldest_first
      # A file in the old order is written anew by the next command.
      @history_file_lines = oldest_first ? lines.length : nil
      seen = {}
      @history = []
      lines.each do |line|
        next if line.strip.empty?
        entry = unescape line
        next if seen[entry]
        seen[entry] = true
        @history << entry
        break if @history.length >= @max_history
      end
    end

    # ---- every tick ---------------------------------------------------------------------

    def tick args
      load_history unless @history_loaded
      unless @enabled
        kb = args.inputs.keyboard
        if !@disabled_notice_shown && TOGGLE_KEYS.any? { |k| kb.key_down?(k) }
          @disabled_notice_shown = true
          $zel.notify! DISABLED_TEXT if $zel
        end
        return
      end
      begin
        process_inputs args
        position = slide
        return if position <= 0.0
        render args, position
        apply_pending
      rescue SystemExit => e
        raise e
      rescue Exception => e
        $zel ? $zel.log_error("#{FATAL_TEXT}\n#{e.class}: #{e.message}") : puts(FATAL_TEXT)
        @visible = false
        @enabled = false
      end
    end

    def process_inputs args
      inputs = args.inputs
      kb = inputs.keyboard
      if TOGGLE_KEYS.any? { |k| kb.key_down?(k) }
        @visible ? hide : show
        scroll_to_bottom
        inputs.text.clear
        kb.clear
        return
      end
      return unless @visible
      inputs.text.each { |t| @prompt.insert printable(t) }
      scroll_with_wheel inputs.mouse
      handle_keys kb
      kb.clear
      inputs.text.clear
    end

    def printable text
      out = ""
      text.to_s.each_char { |c| out << c unless c.ord < 32 || c.ord == 127 }
      out
    end

    def scroll_with_wheel mouse
      if mouse.click
        @inertia = 0.0
        @menu.click mouse.click
      end
      wheel = mouse.wheel
      @inertia += wheel[:y].to_f * 3 if wheel
      return if @inertia.abs < 0.01
      @log_offset = (@log_offset + @inertia).clamp(0, [@log.length - 1, 0].max)
      @inertia *= 0.7
      @inertia = 0.0 if @inertia.abs < 0.01
    end

    def pressed? kb, key
      kb.key_down?(key) || kb.key_repeat?(key)
    end

    def handle_keys kb
      control = kb.key_down_or_held?(:control)
      meta = kb.key_down_or_held?(:meta)
      page = visible_line_count
      if pressed?(kb, :enter) || pressed?(kb, :kp_enter)
        eval_the_set_command if slide > 0.5
      elsif (control || meta) && kb.key_down?(:v)
        clip = $zel ? $zel.ffi_misc.getclipboard : nil
        @prompt.insert clip.to_s.gsub("\r", "") if clip
      elsif pressed?(kb, :home)
        @prompt.home
      elsif pressed?(kb, :end)
        @prompt.end_of_line
      elsif pressed?(kb, :up_arrow)
        @prompt.older @history
      elsif pressed?(kb, :down_arrow)
        @prompt.newer @history
      elsif pressed?(kb, :left_arrow)
        @prompt.left control
      elsif pressed?(kb, :right_arrow)
        @prompt.right control
      elsif pressed?(kb, :page_up) || (control && pressed?(kb, :b))
        scroll page
      elsif pressed?(kb, :page_down) || (control && pressed?(kb, :f))
        scroll(-page)
      elsif control && pressed?(kb, :u)
        scroll page / 2
      elsif control && pressed?(kb, :d)
        scroll(-page / 2)
      elsif pressed?(kb, :escape) || (control && pressed?(kb, :g))
        @prompt.clear
      elsif pressed?(kb, :backspace)
        @prompt.backspace
      elsif pressed?(kb, :delete)
        @prompt.delete
      elsif pressed?(kb, :tab)
        complete
      end
    end

    def scroll lines
      @log_offset = (@log_offset + lines).clamp(0, [@log.length - 1, 0].max)
    end

    # Completes the word before the cursor from names only (never calls a
    # method of the text): local variables of earlier commands, globals,
    # constants and the methods of the top level and the runtime.
    def complete
      word = @prompt.word_before_cursor
      return if word.empty?
      names = if word.start_with? "$"
                global_variables.map(&:to_s)
              elsif word[0] >= "A" && word[0] <= "Z"
                Object.constants.map(&:to_s)
              else
                ConsoleEvaluator.locals.keys.map(&:to_s) +
                  ($top_level ? $top_level.methods.map(&:to_s) : []) +
                  ($zel ? $zel.methods.map(&:to_s) : [])
              end
      found = names.select { |n| n.start_with? word }.uniq.sort
      return if found.empty?
      if found.length == 1
        @prompt.replace_word_before_cursor found[0]
      else
        common = found.inject { |a, b| a[0, (0...[a.length, b.length].min).find { |i| a[i] != b[i] } || [a.length, b.length].min] }
        @prompt.replace_word_before_cursor common if common.length > word.length
        add_text found.first(40).join("  "), -1
      end
    end

    # ---- drawing ----------------------------------------------------------------------

    def line_height
      @font_style.line_height_px
    end

    def visible_line_count
      ((HEIGHT - 90) / line_height).floor
    end

    def level_color level
      case level
      when 0 then @spam_color
      when 1 then @debug_color
      when 3 then @warn_color
      when 4 then @error_color
      when 5 then @unfiltered_color
      when -1 then @code_color
      else @text_color
      end
    end

    def render args, position
      out = args.outputs.reserved
      g = args.grid
      @left = g.left
      @width = g.w
      slide_y = ((1.0 - position) * HEIGHT).round
      bottom = g.top - HEIGHT + slide_y
      bg = @background_color
      out << { x: @left, y: bottom, w: @width, h: HEIGHT, r: bg.r, g: bg.g, b: bg.b, a: 235,
               primitive_marker: :solid }
      out << { x: @left, y: bottom, w: @width, h: 2, r: 94, g: 170, b: 248, a: 255,
               primitive_marker: :solid }
      top = g.top + slide_y
      out << { x: @left + 10, y: top - 40, w: 32, h: 32, path: @logo, primitive_marker: :sprite }
      out << { x: @left + 50, y: top - 14, text: "Orvane Console", size_enum: -1, font: @font_style.font,
               r: @header_color.r, g: @header_color.g, b: @header_color.b, a: 255,
               primitive_marker: :label }
      @menu.primitives(@left + @width - 10, g.top, slide_y).each { |p| out << p }
      render_log out, bottom
      render_prompt out, bottom
    end

    def render_log out, bottom
      lh = line_height
      count = visible_line_count
      last = @log.length - 1 - @log_offset.to_i
      y = bottom + 44 + lh
      i = last
      shown = 0
      while i >= 0 && shown < count
        c = level_color @log_levels[i]
        out << { x: @left + 10, y: y, text: @log[i], size_enum: @font_style.size_enum, font: @font_style.font,
                 r: c.r, g: c.g, b: c.b, a: 255, primitive_marker: :label }
        y += lh
        i -= 1
        shown += 1
      end
    end

    def render_prompt out, bottom
      text = "> #{@prompt.current_input_str}"
      y = bottom + 34
      out << { x: @left, y: bottom + 4, w: @width, h: 34, r: 30, g: 30, b: 45, a: 255,
               primitive_marker: :solid }
      out << { x: @left + 10, y: y, text: text, size_enum: @font_style.size_enum, font: @font_style.font,
               r: 255, g: 255, b: 255, a: 255, primitive_marker: :label }
      before = "> #{@prompt.current_input_str[0, @prompt.cursor]}"
      w = $zel ? ($zel.calcstringbox(before, @font_style.size_enum, @font_style.font) || [0])[0] : 0
      if (Kernel.global_tick_count / 30).even?
        out << { x: @left + 10 + w, y: bottom + 9, w: 2, h: 24, r: 255, g: 255, b: 255, a: 255,
                 primitive_marker: :solid }
      end
    end

    def apply_pending
      gt = Kernel.global_tick_count
      unless @pending_primitives.empty?
        due, later = @pending_primitives.partition { |at, _| at <= gt }
        @pending_primitives = later
        due.each { |_, p| $args.outputs.reserved << p if $args }
      end
      unless @pending_clears.empty?
        due, later = @pending_clears.partition { |at| at <= gt }
        @pending_clears = later
        clear unless due.empty?
      end
    end
  end
end
