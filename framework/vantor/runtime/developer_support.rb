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

      def tick_capture_timings_before
      end

      def tick_capture_timings_after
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

      def render_replay_mouse
      end

      def tick_api
      end

      def tick_remote_hotload_client
      end

      def tick_a11y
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
