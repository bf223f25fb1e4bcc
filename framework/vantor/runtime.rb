# Zel::Runtime: the one object through which the engine drives the game. The
# engine calls __sdl_tick__ about sixty times a second; each accepted call runs
# one simulation (more with speed-up): loading the game, hot-loading, the
# engine's bookkeeping, the game's tick(args), and the outputs for the scene.
#
# Load order (framework/CMakeLists.txt): the mix-ins included below are
# defined before this file, in vantor/runtime/draw.rb … save_state.rb; the
# files after it (runtime/ticks.rb, scheduled_callbacks.rb, life_cycle.rb,
# logging.rb, exceptions.rb, http.rb, http_server.rb, replay.rb) reopen this
# class to add the methods they are named after.
module Zel
  class Runtime
    module Tick
      def tick_core
        @inside_tick = true
        # A nil read in an earlier tick no longer stands for its member.
        NilClassFalseClass.disarm!
        $top_level.tick @args if Kernel.tick_count >= 0 && !@eval_no_tick_running
      ensure
        @inside_tick = false
      end

      def inside_tick?
        @inside_tick ? true : false
      end
    end

    include Tick
    include Draw
    include Framerate
    include CBridge
    include Hotload
    include Require
    include AsyncRequire
    include Platform
    include ProcessARGSV
    include AutoTest
    include Notify
    include Window
    include DeveloperSupport
    include SaveStateLoadState

    LOG_LEVELS = { spam: 0, debug: 1, info: 2, warn: 3, error: 4, unfiltered: 2147483646 }

    attr_reader :platform, :vrmode, :sdl_tick, :logical_width, :logical_height, :argv, :binary_path,
                :y_offset, :orientation, :remote_hotload_enabled, :a11y_enabled,
                :ffi_file, :ffi_misc, :ffi_mrb, :ffi_draw, :args, :console, :recording,
                :load_status, :load_status_exception, :paused, :no_tick,
                :simulation_speed, :slowmo_factor, :speedup_factor, :scheduled_callbacks,
                :reload_list, :reload_list_history, :is_reloading, :exception_occurred,
                :required_files, :require_stack, :file_mtimes, :rng_seed,
                :current_framerate_calc, :current_framerate_render, :rcb_release_mode,
                :production, :exit_status, :files_reloaded, :reloaded_files, :controller_config
    attr_accessor :reset_via_ctrl_r, :suppress_hotload

    # The audio Hash the engine reconciles with its sound sources.
    def audio
      @args && @args.audio
    end

    def initialize platform, production, vrmode, logical_width, logical_height, argv,
                   binary_path, y_offset, orientation, remote_hotload_enabled, a11y_enabled
      @zel_constants = production ? [] : Object.constants
      $zel ||= self
      $runtime ||= self
      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.to_s.strip
      @binary_path = binary_path.to_s.strip
      @y_offset = y_offset
      @orientation = orientation
      @a11y_enabled = a11y_enabled
      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      @device_size = @ffi_misc.device_size
      @recording = Recording.new self
      @console = Console.new
      @controller_config = Controller::Config.new self
      @tests = Tests.new
      @args = Args.new self, @recording
      @args.inputs.touch_enabled = @ffi_misc.touch_enabled?
      @args.inputs.locale_raw = @ffi_misc.get_locale
      @args.inputs.locale = @args.inputs.locale_raw || "en"
      top = @ffi_file.read "vantor/top_level.rb"
      @rcb_release_mode = top.nil? || top.strip.empty?
      @is_steam_build = @ffi_file.path_exists "metadata/orvane_steam_build"
      hotload_marker = @ffi_file.read "metadata/orvane_remote_hotload"
      @remote_hotload_enabled = hotload_marker ? hotload_marker.strip : nil

      @load_status = :orvane_started
      @load_status_exception = nil
      @paused = false
      @no_tick = nil
      @last_sdl_tick = nil
      @sdl_tick = nil
      @slowmo_factor = 1
      @speedup_factor = 1
      @slowmo_factor_debounce = nil
      @simulation_speed = 1
      @scheduled_callbacks = {}
      @required_files = []
      @require_stack = []
      @require_history = {}
      @simulation_count = 0
      @rng_seed = Time.now.to_i
      @reset_via_ctrl_r = true
      @quit_requested = false
      @reboot_requested = nil
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @exit_status = 0
      @inside_tick = false
      @resetting = false
      @reset_next_tick_requested = nil

      unless @rcb_release_mode
        $warn_array_primitives = true
        log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
      end
      async_require_init
      hotload_init
      framerate_init
      __reset__

      $recording ||= @recording
      $replay ||= Replay
      $console ||= @console
      $args ||= @args
      $state ||= @args.state
      $grid ||= @args.grid
      $geometry ||= Geometry
      $tests ||= @tests
      $wizards ||= nil
      $fn ||= @args.fn
      $api ||= nil
      $layout ||= @args.layout
      $log ||= Log
      $inputs ||= @args.inputs
      $outputs ||= @args.outputs
      $audio ||= @args.audio
      $nil_punning_disabled = false
      $trace_puts = nil
      $remote_hotload_client = nil

      __write_log_pointers__
      # A shipped game opens no eval prompt unless it enables the console.
      @console.disable if @production && !@remote_hotload_enabled
      @zel_global_variables = global_variables unless @production
    end

    def __write_log_pointers__
      if @ffi_file.path_exists "logs/puts.txt"
        @ffi_file.write_root "logs/puts.txt", "This file is no longer used. See logs/puts.log.\n"
      end
      if @ffi_file.path_exists "logs/log.txt"
        @ffi_file.write_root "logs/log.txt", "This file is no longer used. See logs/all.log.\n"
      end
      return if @production
      @ffi_file.write_root "logs/puts.log",
                           "# Everything the game prints with puts is appended here.\n" \
                           "# $zel.trace_puts! adds the caller of every puts.\n"
    end

    def to_s
      "#<Zel::Runtime>"
    end

    def inspect
      to_s
    end
  end
end

ZelRuntime = Zel::Runtime
