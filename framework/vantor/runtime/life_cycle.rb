# Zel::Runtime, reset, reboot, quit and the game's start.
module Zel
  class Runtime
    def reset rng_override = nil, seed: nil, include_sprites: true
      return if Kernel.tick_count <= 0 && !@paused
      log_debug "~reset~ has been invoked (#{Kernel.global_tick_count})."
      __reset__ rng_override, seed: seed, include_sprites: include_sprites
      unpause!
    end

    def reset_next_tick rng_override = nil, seed: nil
      log_debug "~reset_next_tick~ has been invoked (#{Kernel.global_tick_count - 1})."
      @reset_next_tick_requested = { rng_override: rng_override, seed: seed }
    end

    def __reset__ rng_override = nil, seed: nil, include_sprites: true
      return if @resetting
      @resetting = true
      begin
        $warn_array_primitives = false
        if !$nil_punning_disabled && nil.respond_to?(:unassign_method_missing)
          nil.unassign_method_missing
        end
        if $top_level.respond_to? :reset
          if $top_level.method(:reset).arity == 0
            $top_level.reset
          else
            $top_level.reset @args
          end
        end
        reset_sprites if include_sprites
        Entity.strict_entities_clear
        Kernel.tick_count = -1
        @args.passes.clear
        @args.outputs.reset
        if @__state_assigned_to_hash_on_boot__
          @args.state = {}
        else
          state = @args.state
          state = OpenEntity.new unless state.is_a? OpenEntity
          state.clear!
          @args.state = state
        end
        $state = @args.state
        @args.reset
        @paused = false
        __ffi_draw_command__ :toggle_cursor, true
        @console.hide
        @console.forget_toasts
        set_rng(rng_override || seed || @rng_seed)
        @args.inputs.keyboard.clear
        @args.grid.origin_bottom_left! force: true
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller if @inside_tick
        @scheduled_callbacks.clear
        reset_framerate_calculation
        Entity.__reset_id__!
      ensure
        @resetting = false
      end
    end

    IMAGE_EXTENSIONS = [".png", ".jpg", ".jpeg", ".bmp", ".gif", ".tga"]
    SKIPPED_FOLDERS = ["logs", "tmp", "metadata"]

    # Drops the renderer's cached texture of one image: its next draw reads
    # the file again.
    def reset_sprite path
      __ffi_draw_command__ :unload_sprite, path.to_s
      nil
    end

    # Drops the cached textures of every image below directory (the whole
    # game without one, but for its logs, tmp and metadata folders).
    def reset_sprites directory: nil
      __each_image_below__(directory.to_s) { |path| reset_sprite path }
      nil
    end

    def __each_image_below__ directory, depth = 0, &block
      return if depth > 16
      @ffi_file.list(directory).each do |name|
        next if depth == 0 && directory.empty? && SKIPPED_FOLDERS.include?(name)
        path = directory.empty? ? name : "#{directory}/#{name}"
        lower = name.downcase
        if IMAGE_EXTENSIONS.any? { |e| lower.end_with? e }
          block.call path
        elsif !name.include?(".")
          __each_image_below__ path, depth + 1, &block
        end
      end
    end

    def set_rng value
      @rng_seed = value unless value.nil?
      srand @rng_seed
      log_debug "RNG seed has been set to #{@rng_seed}."
      @rng_seed
    end

    def reboot
      return if @production
      return if Kernel.global_tick_count < 0
      @reboot_requested = true
    end

    def pause!
      @paused = true
    end

    def unpause!
      @args.passes.clear
      @paused = false
      unless no_tick_run? || Kernel.global_tick_count < 0
        at = Kernel.tick_count + 30
        schedule_callback(at) { reset_framerate_calculation } if at > Kernel.tick_count
      end
    end

    def paused?
      @paused
    end

    def request_quit
      log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
      @quit_requested = true
    end

    def request_quit_fatal reason
      @ffi_misc.request_quit_fatal reason
    end

    def quit
      $top_level.shutdown @args if $top_level.respond_to? :shutdown
      nil
    end

    def quit!
      __save_argv_recording__
      __reject_pending_http_requests__
      @console.save_history
      nil
    end
  end
end
