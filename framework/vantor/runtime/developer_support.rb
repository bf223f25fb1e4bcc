# Speed and timing tools for developers: speed-up, slow motion, puts tracing.
module Zel
  class Runtime
    module DeveloperSupport
      def speedup! factor
        factor = factor.to_i
        factor = 1 if factor < 1
        @speedup_invoked = true
        if factor != @speedup_factor && factor != 1
          notify! "Simulation loop sped up by #{factor}x. ~args.zel.speedup! #{factor}~"
        end
        @speedup_factor = factor
      end

      def slowmo! factor, should_notify = true
        factor = factor.to_i
        factor = 1 if factor < 1
        @slowmo_invoked = true
        if factor != @slowmo_factor
          if factor != 1
            notify! "Simulation loop slowed down to #{60 / factor} fps. ~args.zel.slowmo! #{factor}~" if should_notify
            log_info "Simulation loop slowed down to #{60 / factor} fps. ~args.zel.slowmo! #{factor}~"
          else
            log_info "~def tick args~ SlowMo factor has been set to normal speed."
          end
          @slowmo_factor_debounce = nil
        end
        @slowmo_factor = factor
      end

      def trace_puts!
        $trace_puts = true
      end

      def tick_download_stb_rb
      end

      def check_thermal_state
      end

      # Runs the block and keeps how long it took, drawn at the top right of
      # the screen until the next tick's timings replace it.
      def capture_timings category: :default, color: nil
        start = Benchmark.now
        result = yield
        @capture_timings ||= {}
        entry = (@capture_timings[category] ||= { ms: 0.0, color: color || { r: 255, g: 255, b: 255 } })
        entry[:ms] += (Benchmark.now - start) * 1000.0
        entry[:color] = color if color
        result
      end

      def tick_capture_timings_before
        @capture_timings.each_value { |e| e[:ms] = 0.0 } if @capture_timings
      end

      def tick_capture_timings_after
        timings = @capture_timings
        if timings && !timings.empty?
          g = @args.grid
          y = g.top - 10
          timings.each do |category, e|
            c = e[:color]
            @args.outputs.debug << { x: g.right - 10, y: y, text: "#{category}: #{format('%.3f', e[:ms])}ms",
                                     size_enum: -2, alignment_enum: 2, r: c[:r] || 255, g: c[:g] || 255,
                                     b: c[:b] || 255, primitive_marker: :label }
            y -= 22
          end
        end
        __warn_array_primitives__
      end

      # Logs (at most once a second) how many primitives of the last tick were
      # Arrays, which pack slower than Hashes.
      def warn_array_primitives!
        @warn_array_primitives = true
      end

      def __warn_array_primitives__
        return unless @warn_array_primitives
        count = $perf_counter_primitive_is_array.to_i
        return if count == 0
        gt = Kernel.global_tick_count
        return if @array_primitives_warned_at && gt - @array_primitives_warned_at < 60
        @array_primitives_warned_at = gt
        log_warn "* WARNING: #{count} primitive(s) were Arrays this tick. Hashes are packed faster: " \
                 "~{ x: 0, y: 0, w: 100, h: 100, path: \"sprite.png\" }~ instead of an Array."
      end

      # Logs each value nil punning resolves, or stops doing so.
      def trace_nil_punning!
        $trace_nil_punning = true
      end

      def untrace_nil_punning!
        $trace_nil_punning = false
      end

      def get_game_dir
        @ffi_file.get_game_dir
      end

      def open_game_dir
        __ffi_draw_command__ :openurl, "file://#{get_game_dir}"
      end

      def version
        ZEL_VERSION
      end

      def game_version
        @ffi_misc.cvar_get "game_metadata.version"
      end

      def setenv name, value, overwrite = true
        @ffi_misc.setenv name.to_s, value.to_s, overwrite ? true : false
      end

      def getenv name
        @ffi_misc.getenv name.to_s
      end

      def benchmark opts = {}
        Benchmark.benchmark opts
      end

      # The controller configuration screen, before the game's tick: never on
      # mobile platforms or the Steam Deck, while disabled, or before the game
      # has loaded.
      def tick_controller_config
        config = @controller_config
        return unless config
        return if platform?(:mobile) || platform?(:steam_deck)
        return if config.disabled || Kernel.tick_count < 0
        config.tick @args
      end

      def disable_controller_config!
        @controller_config.disabled = true if @controller_config
      end

      def enable_controller_config!
        @controller_config.disabled = false if @controller_config
      end

      alias disable_controller_config disable_controller_config!
      alias enable_controller_config enable_controller_config!

      def tick_remote_hotload_client
        return unless @remote_hotload_enabled
        @remote_hotload_wrapper ||= RemoteHotloadClientWrapper.new(self)
        $remote_hotload_client ||= @remote_hotload_wrapper
        @remote_hotload_wrapper.tick
      end

      # Writes text to path, whole or not at all: into the game's folder in
      # development (where the hot-loader looks), into the write directory in
      # a production build (which comes first on its search path). True when
      # written.
      def write_file path, text
        if @production
          @ffi_file.write_root path.to_s, text.to_s
        else
          @ffi_file.write path.to_s, text.to_s
        end
      end

      # While a joystick is being configured the game's tick waits.
      def controller_config_wants_tick?
        config = @controller_config
        return false unless config
        return false if platform?(:mobile) || platform?(:steam_deck)
        config.should_tick?
      end
    end
  end
end
