# Input recording and replay. The runtime asks the recorder before and after
# every game tick, and every input entry point reports itself to it. A
# recording keeps each input with the game tick it arrived in and the random
# seed; a replay resets the game, seeds it the same way and sends the inputs
# again in the same game ticks.
#
# A replay file is five header lines ("replay_version 2.1", "stopped_at N",
# "seed N", "recorded_at TIME", "scripts FINGERPRINT"; older files have no
# scripts line) and one literal Array per input:
#   [:key_down_raw, 100, 0, 2, 1, 40]
# name, value_1, value_2, value_count, order, tick_count (or name, three
# values, 3, order, tick_count). Entry lines are read with the save-text
# reader, so any text typed or any key comes back exactly as recorded.
module Zel
  class Recording
    attr_accessor :is_recording, :is_replaying, :seed_number, :input_history, :global_input_order,
                  :keys_to_ignore_during_recording, :last_recorded_input_was_ignored,
                  :last_recorded_input_was_ignored_at, :recording_stopped_at, :replay_file_name,
                  :replay_started_at, :replay_stopped_at, :replay_completed_at,
                  :replay_completed_successfully, :replay_completed_successfully_block,
                  :exception_in_completed_successfully_block, :replay_next_tick_file_name,
                  :replay_next_tick_simulation_speed, :should_reset_after_replay_completed
    attr_writer :replay_next_tick

    STOPPED_MESSAGE = "Replay has been stopped."
    VERSIONS = ["2.0", "2.1"].freeze
    # Version 2.0 files named W, A, S and D by key only; their scan codes
    # are sent as well.
    SCANCODES_2_0 = { 119 => 26, 97 => 4, 115 => 22, 100 => 7 }.freeze
    RECENT_TICKS = 5

    # The input entry points a recording writes, with what each takes: a
    # replay sends nothing else to the runtime. :number is an Integer or a
    # Float, :flag true or false (nil too for the wheel's inverted).
    ENTRY_POINTS = {
      key_down_raw: [:integer, :integer], key_up_raw: [:integer, :integer],
      scancode_down_raw: [:integer, :integer], scancode_up_raw: [:integer, :integer],
      textinput: [:string], mouse_move: [:number, :number],
      mouse_button_pressed: [:integer], mouse_button_up: [:integer],
      mouse_wheel: [:number, :number, :flag],
      finger_down: [:integer, :number, :number], finger_move: [:integer, :number, :number],
      finger_up: [:integer],
      window_keyboard_focus_changed: [:flag], window_mouse_focus_changed: [:flag],
    }.freeze
    KIND_TEXTS = { integer: "an Integer", number: "a number", string: "a String",
                   flag: "true or false" }.freeze

    def initialize runtime
      @runtime = runtime
      @is_recording = nil
      @is_replaying = nil
      @seed_number = nil
      @input_history = nil
      @global_input_order = 1
      @should_reset_after_replay_completed = true
    end

    def is_recording?
      @is_recording ? true : false
    end

    def is_replaying?
      @is_replaying ? true : false
    end

    def console
      @runtime.console
    end

    def global_tick
      Kernel.global_tick_count
    end

    # ------------------------------------------------------------ recording

    def start_recording seed_number = nil, rng_seed: nil, simulation_speed: nil
      seed = seed_number || rng_seed
      if seed.nil?
        @runtime.log_error "* ERROR:\nTo start recording, you must provide an integer value to\n" \
                           "seed random number generation.\n"
        console.set_command "$recording.start rng_seed: 100"
        return nil
      end
      if @is_recording
        @runtime.log_error "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n"
        console.set_command "$recording.cancel"
        return nil
      end
      if @is_replaying
        @runtime.log_error "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      @runtime.log_info "Recording has begun with RNG seed value set to #{seed}.\n" \
                        "To stop recording use stop_recording(filename).\n" \
                        "The recording will stop without saving a file if a filename is nil.\n"
      console.set_command_extended histories: ["$recording.start #{seed}"],
                                   command: "$recording.stop 'replay.txt'"
      @keys_to_ignore_during_recording = Console::TOGGLE_KEYS.map { |k| __without_bang__ k }
      @is_recording = true
      @seed_number = seed
      @runtime.simulation_speed = simulation_speed if simulation_speed
      @runtime.__start_from_seed__ seed
      @global_input_order = 1
      @input_history = []
      @last_recorded_input_was_ignored = nil
      @last_recorded_input_was_ignored_at = nil
      @runtime.notify! "Recording started. When completed, open the console to save it using " \
                       "$recording.stop FILE_NAME (or cancel).", 300
      true
    end

    alias start start_recording

    def __without_bang__ key
      s = key.to_s
      (s.end_with?("!") ? s[0..-2] : s).to_sym
    end

    def record_input_history name, value_1, value_2, value_count, clear_cache = false
      return nil unless __record? name, value_1, value_2
      @input_history << [name, value_1, value_2, value_count, @global_input_order, Kernel.tick_count]
      @global_input_order += 1
      nil
    end

    def record_input_history_3_params name, value_1, value_2, value_3, clear_cache = false
      return nil unless __record? name, value_1, value_2
      @input_history << [name, value_1, value_2, value_3, 3, @global_input_order, Kernel.tick_count]
      @global_input_order += 1
      nil
    end

    # Whether an input is recorded, with the bookkeeping of the inputs that
    # were not (so a save leaves out the keys that opened the console).
    def __record? name, value_1, value_2
      record = !console.visible? && !@is_replaying && @is_recording && __recordable_key?(name, value_1, value_2)
      if record
        @last_recorded_input_was_ignored = nil
        @last_recorded_input_was_ignored_at = nil
      else
        @last_recorded_input_was_ignored_at ||= Kernel.tick_count
        @last_recorded_input_was_ignored = true
      end
      record
    end

    # The characters the console's toggle keys type.
    TOGGLE_TEXTS = ["`", "~", "²", "§", "º", "^"].freeze

    def __recordable_key? name, raw_key, modifier
      # The scan code and the text of a toggle key that was just left out go
      # with it: the engine sends a key's code, then its scan code, then the
      # text it types, all in one tick.
      if name == :scancode_down_raw || name == :scancode_up_raw
        left_out = @toggle_key_left_out
        @toggle_key_left_out = nil
        return left_out != [name == :scancode_down_raw, Kernel.tick_count]
      end
      return !(@last_recorded_input_was_ignored && TOGGLE_TEXTS.include?(raw_key)) if name == :textinput
      return true unless name == :key_down_raw || name == :key_up_raw
      keys = KeyboardKeys.sdl_to_key(raw_key, modifier || 0)
      if (@keys_to_ignore_during_recording || []).any? { |k| keys.include? k }
        @toggle_key_left_out = [name == :key_down_raw, Kernel.tick_count]
        return false
      end
      return false if @input_history.empty? && keys.include?(:enter)
      true
    end

    def stop_recording file_name = nil
      if file_name.nil?
        @runtime.log_error "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\n" \
                           "If you do NOT want to save the recording, call:\n$recording.cancel\n"
        console.set_command "$recording.stop 'replay.txt'"
        return nil
      end
      unless @is_recording
        @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        console.set_command "$recording.start"
        return nil
      end
      stopped_at = @last_recorded_input_was_ignored ? @last_recorded_input_was_ignored_at : Kernel.tick_count
      text = replay_text stopped_at
      file_name = file_name.to_s
      unless @runtime.write_file(file_name, text)
        raise "The recording could not be written to #{file_name}. It is still running: try another " \
              "file name, or cancel it with $recording.cancel."
      end
      @runtime.write_file "last_replay.txt", text
      @runtime.log_info "The recording has been saved successfully at #{file_name}. You can use " \
                        "start_replay(\"#{file_name}\") to replay the recording."
      console.set_command "$replay.start '#{file_name}', speed: 1"
      __end_recording__
      @runtime.notify! "Recording saved to #{file_name}. To replay it: ~$replay.start \"#{file_name}\", speed: 1~."
      @runtime.log_info "You can run the replay later on startup using: ./orvane mygame --replay #{file_name}"
      @recording_stopped_at = global_tick
      file_name
    end

    alias stop stop_recording

    def replay_text stopped_at
      lines = ["replay_version 2.1", "stopped_at #{stopped_at}", "seed #{@seed_number}",
               "recorded_at #{Time.now}", "scripts #{scripts_fingerprint}"]
      @input_history.each { |entry| lines << Serialize::LiteralWriter.write(entry) }
      lines.join("\n") + "\n"
    end

    # Eight hex digits that change when any script the game has loaded
    # changes: a replay recorded with other scripts may play out otherwise.
    def scripts_fingerprint
      files = (@runtime.required_files || []).sort
      text = files.map { |f| "#{f}\n#{@runtime.read_file(f)}" }.join("\n")
      "%08x" % (text.hash & 0xffffffff)
    end

    def cancel
      return nil unless @is_recording
      __end_recording__
      @runtime.notify! "Recording cancelled."
      nil
    end

    def __end_recording__
      @is_recording = false
      @input_history = nil
      @runtime.__reset__
    end

    def on_recording_tick &block
      @on_recording_tick = block
    end

    # --------------------------------------------------------------- replay

    def start_replay file_name = nil, speed: 1
      return nil if replay_recently_stopped?
      @exception_in_completed_successfully_block = nil
      @replay_completed_successfully = nil
      if file_name.nil?
        @runtime.log_error "* ERROR:\nPlease provide a file name to $recording.start.\n"
        console.set_command_silent "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      text = @runtime.read_file file_name
      return false if text.nil?
      data = parse_replay file_name, text
      if data[:scripts] && data[:scripts] != scripts_fingerprint
        @runtime.log_warn "* WARNING: The game's scripts have changed since #{file_name} was recorded: " \
                          "the replay may not play out as it did."
      end
      @replay_started_at = global_tick
      @replay_file_name = file_name
      $replay_data = data
      @runtime.__start_from_seed__ data[:seed]
      @is_replaying = true
      @runtime.simulation_speed = speed.to_i.clamp(1, 60) if speed
      speed_text = @runtime.simulation_speed
      @runtime.log_info "Replay started =#{file_name}= speed: #{speed_text}. (#{global_tick})"
      @runtime.notify! "Replay started =#{file_name}= speed: #{speed_text}."
      true
    end

    # The whole file is read and checked before anything changes: a file that
    # is refused leaves no replay half started. A replay file may come from
    # someone else: its header must be whole and every entry must be one of
    # the inputs a recording writes, with the values that input takes.
    def parse_replay file_name, text
      lines = text.split("\n")
      version = (lines[0] || "").strip.sub("replay_version ", "")
      unless VERSIONS.include? version
        raise "The replay file #{file_name} is not compatible with this version of Orvane Zel. " \
              "Please recreate the replay (sorry)."
      end
      data = { input_history: {}, stopped_at_current_tick: -1 }
      lines.each_with_index do |line, index|
        stripped = line.strip
        next if stripped.empty? || (index == 0 && stripped.start_with?("replay_version"))
        if stripped.start_with?("seed ") || stripped.start_with?("stopped_at ")
          key = stripped.start_with?("seed") ? :seed : :stopped_at
          value = stripped.split(" ", 2).last.strip
          unless value.length.between?(1, 18) && value.each_char.all? { |c| c >= "0" && c <= "9" }
            __refuse__ file_name, index, "#{key} must be a whole number of at most 18 digits"
          end
          __refuse__ file_name, index, "a second #{key} line" if data.key?(key)
          data[key] = value.to_i
        elsif stripped.start_with? "recorded_at"
          data[:recorded_at] = stripped.split(" ")[1..-1].join(" ")
        elsif stripped.start_with? "scripts "
          data[:scripts] = stripped.split(" ", 2).last.strip
        elsif stripped.start_with? "["
          entry, tick = __parse_entry__(stripped, version, data[:input_history])
          __check_entry__ file_name, index, entry, tick
        else
          raise "Replay data seems corrupt. I don't know how to parse #{line}."
        end
      end
      __refuse__ file_name, nil, "it has no seed line" unless data.key?(:seed)
      __refuse__ file_name, nil, "it has no stopped_at line" unless data.key?(:stopped_at)
      data[:input_history].each_value { |list| list.sort! { |a, b| a[:id] <=> b[:id] } }
      data
    end

    def __refuse__ file_name, index, why
      where = index ? "line #{index + 1}: " : ""
      raise "The replay file #{file_name} cannot be replayed: #{where}#{why}."
    end

    def __check_entry__ file_name, index, entry, tick
      name = entry[:name]
      kinds = ENTRY_POINTS[name]
      __refuse__ file_name, index, "#{name.inspect} is not an input a recording holds" unless kinds
      unless entry[:value_count] == kinds.length
        __refuse__ file_name, index, "#{name} takes #{kinds.length} value(s), not #{entry[:value_count]}"
      end
      values = [entry[:value_1], entry[:value_2], entry[:value_3]]
      kinds.each_with_index do |kind, i|
        v = values[i]
        ok = case kind
             when :integer then v.is_a?(Integer)
             when :number then (v.is_a?(Integer) || v.is_a?(Float)) && v == v && v.abs != Float::INFINITY
             when :string then v.is_a?(String)
             when :flag then v == true || v == false || (name == :mouse_wheel && v.nil?)
             end
        __refuse__ file_name, index, "value #{i + 1} of #{name} must be #{KIND_TEXTS[kind]}" unless ok
      end
      __refuse__ file_name, index, "the order and the tick must not be negative" if entry[:id] < 0 || tick < 0
    end

    def __parse_entry__ line, version, history
      items = begin
                Codegen.eval_hash line
              rescue Exception
                nil
              end
      items = nil unless items.is_a? Array
      count = items ? items.length : 0
      if count == 6
        name, value_1, value_2, value_count, order, tick = items
        value_3 = nil
      elsif count == 7
        name, value_1, value_2, value_3, value_count, order, tick = items
      elsif items && items[0] == :mouse_wheel
        raise "Unable to parse replay entry #{line}. Expected 6 or 7 values for mouse_wheel."
      else
        raise "Unable able to parse replay entry #{line}. Expected 6 or 7 values."
      end
      unless name.is_a?(Symbol) && tick.is_a?(Numeric) && order.is_a?(Numeric) && value_count.is_a?(Numeric)
        raise "Unable able to parse replay entry #{line}. Expected 6 or 7 values."
      end
      value_count = 3 if name == :mouse_wheel
      entry = { id: order.to_i, name: name, value_1: value_1, value_2: value_2, value_3: value_3,
                value_count: value_count.to_i }
      list = (history[tick.to_i] ||= [])
      list << entry
      if version == "2.0" && (name == :key_down_raw || name == :key_up_raw) && SCANCODES_2_0.key?(value_1)
        copy = entry.merge(name: name == :key_down_raw ? :scancode_down_raw : :scancode_up_raw,
                           value_1: SCANCODES_2_0[value_1])
        list << copy
      end
      [entry, tick.to_i]
    end

    def replay_next_tick file_name = nil, speed: 1, &block
      if file_name.nil? && block.nil?
        return @replay_next_tick
      end
      backtrace = (caller || []).map { |l| "*** #{l}" }.join("\n")
      @runtime.log_info "* INFO - Replay queued for next tick for file_name: =#{file_name}=, speed: ~#{speed}~.\n" \
                        "** Caller\n#{backtrace}\n"
      @replay_next_tick = true
      @replay_next_tick_file_name = file_name
      @replay_next_tick_simulation_speed = speed.to_i.clamp(1, 60)
      @on_replay_tick_only_this_run = block
      nil
    end

    alias start_replay_next_tick replay_next_tick

    def stop_replay notification_message = STOPPED_MESSAGE
      @runtime.simulation_speed = 1
      unless @is_replaying
        @runtime.log_error "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ " \
                           "to start a replay.\n"
        console.set_command "$replay.start 'replay.txt', speed: 1"
        return nil
      end
      @runtime.log_info "#{notification_message} (#{global_tick})"
      $replay_data = nil
      @global_input_order = 1
      @replay_stopped_at = global_tick
      console.set_command_silent "$replay.start '#{@replay_file_name}', speed: 1"
      @is_replaying = false
      @on_replay_tick_only_this_run = nil
      if @exception_in_completed_successfully_block
        e = @exception_in_completed_successfully_block
        @exception_in_completed_successfully_block = nil
        @runtime.log_error "* ERROR: Exception was raised when on_replay_completed_successfully's callback was invoked."
        raise e
      end
      @runtime.__reset__ if @should_reset_after_replay_completed
      @runtime.notify! notification_message
      nil
    end

    def on_replay_tick &block
      @on_replay_tick = block
    end

    def on_replay_completed_successfully &block
      @replay_completed_successfully_block = block
    end

    def replay_completed_successfully?
      @replay_completed_successfully ? true : false
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    def __recent? at
      at && global_tick - at <= RECENT_TICKS
    end

    def recording_recently_completed?
      __recent?(@recording_stopped_at) ? true : false
    end

    def replay_recently_started?
      __recent?(@replay_started_at) ? true : false
    end

    def replay_recently_stopped?
      __recent?(@replay_stopped_at) ? true : false
    end

    def replay_recently_completed?
      __recent?(@replay_completed_at) ? true : false
    end

    # ------------------------------------------------------- tick handling

    def tick_before
      if @replay_next_tick && !@is_replaying
        @replay_next_tick = nil
        start_replay @replay_next_tick_file_name, speed: @replay_next_tick_simulation_speed
      end
      stage_replay_values if @is_replaying
    end

    def stage_replay_values
      data = $replay_data
      current = data[:stopped_at_current_tick]
      if data[:stopped_at] - current <= 1
        __complete_replay__
        return
      end
      speed = @runtime.simulation_speed || 1
      if global_tick % (60 * speed) == 0
        left = (data[:stopped_at] + @replay_started_at - global_tick).div(60 * speed)
        @runtime.log_info "Replay ends in #{left} second(s). (#{global_tick})"
      end
      # Inputs recorded in game tick n arrived after it; they are sent before
      # tick n + 1, as they were then.
      entries = data[:input_history][current]
      data[:stopped_at_current_tick] = current + 1
      return unless entries
      entries.each do |e|
        values = [e[:value_1], e[:value_2], e[:value_3]][0, e[:value_count]]
        @runtime.__send__ e[:name], *values, :replay
      end
    end

    def __complete_replay__
      @replay_completed_successfully = true
      @runtime.log_info "Checking callback provided by ~Zel.recording.on_replay_completed_successfully(&block)~."
      if @replay_completed_successfully_block
        @runtime.log_info "Callback found. Invoking ~callback.call(args)~."
        begin
          @replay_completed_successfully_block.call @runtime.args
        rescue Exception => e
          @exception_in_completed_successfully_block = e
        end
      else
        @runtime.log_info "No callback found."
      end
      @replay_completed_at = global_tick
      stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
      @runtime.simulation_speed = 1
    end

    def tick_after
      return unless @is_replaying
      @on_replay_tick.call @runtime.args if @on_replay_tick
      @on_replay_tick_only_this_run.call @runtime.args if @on_replay_tick_only_this_run
    end
  end

  # The console's short forms: $replay.start "bug.txt", speed: 10.
  class Replay
    def self.start file_name = nil, speed: 1
      $recording.start_replay file_name, speed: speed
    end

    def self.stop
      $recording.stop_replay
    end
  end
end
