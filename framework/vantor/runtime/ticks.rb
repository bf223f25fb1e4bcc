# Zel::Runtime, the tick: __sdl_tick__ and the simulations it runs, pauses,
# speed and the per-tick bookkeeping.
module Zel
  class Runtime
    def __sdl_tick__ sdl_tick
      first = @last_sdl_tick.nil?
      @last_sdl_tick ||= sdl_tick
      @sdl_tick = sdl_tick
      return if !first && (sdl_tick - @last_sdl_tick) < 16
      @last_sdl_tick = sdl_tick
      begin
        tick_argv
        return if @no_tick
        __sdl_tick__simulation__
        @simulation_speed = @speedup_factor if @speedup_factor > 1
        if @simulation_speed && @simulation_speed != 1
          (@simulation_speed.abs - 1).times { __sdl_tick__simulation__ }
        end
        update_simulation_audio_state if respond_to? :update_simulation_audio_state
      rescue SystemExit => e
        log_info "* INFO: exit(#{e.status}) was called (#{Kernel.global_tick_count}).", "Engine"
        @exit_status = e.status
        request_quit
      rescue Exception => e
        if $top_level.respond_to? :unhandled_exception
          $top_level.unhandled_exception @args, e
        else
          unhandled_exception e
        end
      end
      nil
    end

    def __sdl_tick__simulation__
      @simulation_count += 1
      $state = @args.state
      $grid = @args.grid
      $trace_puts = false
      load_main_rb
      tick_hotload
      tick_auto_test
      process_argsv
      calc_wrapper
      if @load_status == :main_rb_load_failed
        @load_status = :main_rb_load_error_shown
        raise @load_status_exception.to_s
      elsif @load_status == :boot
        __boot__
      end
    end

    def __boot__
      Kernel.tick_count = -1
      Kernel.global_tick_count = -1
      Grid.letterbox = __cvar_true__("game_metadata.hd_letterbox")
      Backup.game_id = @ffi_misc.cvar_get("game_metadata.gameid")
      @ffi_file.write_root "#{Backup.dir}/boot.txt", Time.now.to_i.to_s
      @load_status = :ready
      $top_level.boot @args if $top_level.respond_to? :boot
      __normalise_state__
      if @args.state.is_a? Hash
        @args.state[:tick_count] = -1
      else
        @args.state.tick_count = -1
      end
      inputs = @args.inputs
      inputs.last_active = if platform?(:touch)
                             :mouse
                           elsif platform?(:steam_deck)
                             :controller
                           else
                             :keyboard
                           end
      inputs.last_active_at = 0
      if platform?(:mobile)
        inputs.mouse.x = -1000
        inputs.mouse.y = -1000
      end
    end

    def __normalise_state__
      state = @args.state
      if state.is_a? OpenEntity
        @__state_assigned_to_hash_on_boot__ = false
      elsif state.is_a? Hash
        @__state_assigned_to_hash_on_boot__ = true
        $nil_punning_disabled = true
        @args.temp_state = {}
        log_info "* INFO - ~args.state~ was initialized to ~Hash~ during ~boot~. ~nil~ punning has been disabled."
      elsif state.nil?
        @__state_assigned_to_hash_on_boot__ = true
        $nil_punning_disabled = true
        @args.state = {}
        @args.temp_state = {}
        log_info "* INFO - ~args.state~ was set to ~nil~ during ~boot~. It is now an empty ~Hash~ and ~nil~\n" \
                 "punning has been disabled. Initialize it with ~args.state = {}~ to silence this message."
      else
        @__state_assigned_to_hash_on_boot__ = false
        log_info "* INFO - ~args.state~ was set to a #{state.class.name} during ~boot~, which is not a valid\n" \
                 "type for the game state. It has been replaced by a new ~Zel::OpenEntity~. Use a ~Hash~ or\n" \
                 "leave ~args.state~ as it is."
        @args.state = OpenEntity.new
        @args.temp_state = OpenEntity.new
      end
      $state = @args.state
    end

    def calc_wrapper
      if @slowmo_factor && @slowmo_factor != 1
        if @slowmo_factor_debounce
          @slowmo_factor_debounce -= 1
          @slowmo_factor_debounce = nil if @slowmo_factor_debounce <= 0
        else
          @slowmo_factor_debounce = @slowmo_factor - 1
          @slowmo_factor_debounce = nil if @slowmo_factor_debounce <= 0
        end
      end
      @debug_require = false
      tick_zel_engine_before
      tick_usr_engine
      tick_zel_engine_after
      @files_reloaded.clear
      @reloaded_files.clear
      unless @recording.is_recording? || @recording.is_replaying?
        @simulation_speed = 1
      end
    end

    def skip_tick_usr_engine?
      return true if @paused
      return true if @eval_no_tick_finished
      return true if controller_config_wants_tick?
      return true if @slowmo_factor_debounce
      return true if @load_status != :ready
      return true if @is_reloading
      false
    end

    def unpause_if_needed
      return unless @paused
      if @console.hidden_during_global_tick?(Kernel.global_tick_count)
        # The loader of a failed load never completed; hiding the console is
        # the developer's way on.
        @is_reloading = false
        unpause!
      end
    end

    def tick_zel_engine_before
      unpause_if_needed
      will_tick = !skip_tick_usr_engine?
      @recording.tick_before if will_tick
      @args.clear_draw_passes(@slowmo_factor_debounce ? true : false)
      inputs_tick_before
      @args.inputs.http_requests = (@http_requests || []).dup
      if @load_status == :ready || @load_status == :main_rb_load_error_shown
        Kernel.global_tick_count += 1
        __redefine_string_split__
      end
      @console.tick @args
      tick_notification
      tick_download_stb_rb
      tick_controller_config
      render_replay_mouse
      state = @args.state
      state.entity_touched = false if state.is_a? OpenEntity
      @args.tick_before
      tick_remote_hotload_client
      tick_a11y_before
      will_tick = !skip_tick_usr_engine?
      if will_tick
        Kernel.tick_count += 1
        tc = Kernel.tick_count
        if state.is_a?(OpenEntity) || state.respond_to?(:tick_count=)
          state.tick_count = tc
        elsif state.is_a? Hash
          state[:tick_count] = tc
        end
        __run_scheduled_callbacks__ tc
      end
      tick_capture_timings_before
    end

    def __redefine_string_split__
      return if @string_split_redefined
      @string_split_redefined = true
      return unless String.respond_to? :split
      String.class_eval do
        alias_method :__original_split__, :split unless method_defined? :__original_split__
        def split *args
          String.split self, *args
        end
      end
    end

    def inputs_tick_before
      @args.inputs.keyboard.tick_before unless @slowmo_factor_debounce
      __tick_reset_keys__ if @reset_via_ctrl_r
    end

    # Control+R resets the game; with Shift or Meta as well it reboots it.
    def __tick_reset_keys__
      kb = @args.inputs.keyboard
      return unless kb.key_down_or_held?(:r)
      control = kb.key_down_or_held?(:control)
      # With the screen-reader emulation on, Control+R leaves it.
      if control && kb.key_down?(:r) && @a11y_emulation && @a11y_emulation.enabled
        @a11y_emulation.disable_via_ctrl_r!
        return
      end
      shift = kb.key_down_or_held?(:shift)
      meta = kb.key_down_or_held?(:meta)
      if (control && shift) || (control && meta) || (meta && shift)
        reboot
      elsif control && kb.key_down?(:r)
        unless @reset_hint_shown
          @reset_hint_shown = true
          log_info "* INFO: Control+R resets the game (~$zel.reset~). Control+Shift+R restarts the engine's\n" \
                   "interpreter (~$zel.reboot~). Set ~$zel.reset_via_ctrl_r = false~ to turn this off."
        end
        if @console.visible?
          reset
        else
          reset_next_tick
        end
      end
    end

    def tick_usr_engine
      return if skip_tick_usr_engine?
      @slowmo_invoked = false
      @speedup_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_requested
        request = @reset_next_tick_requested
        @reset_next_tick_requested = nil
        reset request[:rng_override], seed: request[:seed]
        Kernel.tick_count = 0 if Kernel.tick_count < 0
        if @args.state.is_a? Hash
          @args.state[:tick_count] = 0
        elsif @args.state.respond_to? :tick_count=
          @args.state.tick_count = 0
        end
      end
      tick_core
      if !@slowmo_invoked && @slowmo_factor != 1
        notify! "Simulation loop has been returned to 60 fps."
        @slowmo_factor = 1
        @slowmo_factor_debounce = nil
      end
      if !@speedup_invoked && @speedup_factor != 1
        notify! "Simulation loop has been returned to 60 fps."
        @speedup_factor = 1
      end
    end

    def tick_zel_engine_after
      tick_api
      check_framerate
      check_thermal_state
      outputs = @args.outputs
      outputs.target = nil
      @args.passes << outputs unless @args.passes.last.equal?(outputs)
      tick_a11y
      @args.passes.each(&:tick)
      gt = Kernel.global_tick_count
      (@http_requests || []).dup.each do |req|
        req.reject if req.respond_to?(:ignore_tick_count) && req.ignore_tick_count <= gt
      end
      @args.audio = AudioHash.new unless @args.audio.is_a? AudioHash
      @args.tick_after
      @args.inputs.tick_after(@slowmo_factor_debounce ? true : false)
      __start_webserver_if_enabled__
      @render_targets_used = (@render_targets_used || {})
      @args.render_targets.each_key { |name| @render_targets_used[name] = true }
      @recording.tick_after unless skip_tick_usr_engine?
      tick_capture_timings_after
      g = @args.grid
      @args.layout.tick_after g.left, g.bottom, g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, g.orientation,
                            g.origin_name
    end

    def __start_webserver_if_enabled__
      return unless Kernel.global_tick_count == 1
      return if @webserver_started
      return unless __cvar_true__("webserver.enabled")
      return unless @ffi_misc.respond_to? :httpserver_init
      @webserver_started = true
      start_server!
    end

    def __cvar_true__ name
      v = @ffi_misc.cvar_get name
      v == true || v == 1
    end
  end
end
