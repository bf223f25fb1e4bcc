# The runtime's side of input recording and replay: the console commands,
# the start of both from the same point, the recorded mouse drawn during a
# replay, and the continuous replay of a hot-loaded file.
module Zel
  class Runtime
    attr_writer :simulation_speed

    def start_recording seed = nil
      @console.hide
      @recording.start_recording seed
    end

    def stop_recording file_name = nil
      @recording.stop_recording file_name
    end

    def cancel_recording
      @recording.cancel
    end

    # speed: is passed on when given (--replay passes its --speed).
    def start_replay file_name = nil, speed: nil
      file_name ||= "last_replay.txt"
      @console.hide if read_file(file_name)
      if speed
        @recording.start_replay file_name, speed: speed
      else
        @recording.start_replay file_name, speed: nil
      end
    end

    def stop_replay
      @recording.stop_replay
    end

    # Recordings and replays start alike: the random generator is seeded
    # before and after the game's reset hook, and the whole input model
    # starts empty (no key held, the pointer at 0, 0, no touches).
    def __start_from_seed__ seed
      set_rng seed
      __reset__ seed: seed
      inputs = @args.inputs
      inputs.clear
      inputs.mouse.x = 0
      inputs.mouse.y = 0
      inputs.touch.clear
      inputs.text.clear
      set_rng seed
    end

    REPLAY_CLICK_TICKS = 12

    # The recorded pointer: two borders at the mouse, and two more that grow
    # and fade for a fifth of a second after a click.
    def render_replay_mouse
      return unless @recording.is_replaying?
      mouse = @args.inputs.mouse
      x = mouse.x
      y = mouse.y
      out = @args.outputs.reserved
      out << { x: x - 5, y: y - 5, w: 10, h: 10, primitive_marker: :border }
      out << { x: x - 6, y: y - 6, w: 12, h: 12, r: 255, g: 255, b: 255, primitive_marker: :border }
      if mouse.click
        @replay_click_at = Kernel.global_tick_count
        @replay_click_x = x
        @replay_click_y = y
      end
      return unless @replay_click_at
      elapsed = Kernel.global_tick_count - @replay_click_at
      if elapsed > REPLAY_CLICK_TICKS
        @replay_click_at = nil
        return
      end
      p = Easing.smooth_stop(start_at: @replay_click_at, duration: REPLAY_CLICK_TICKS,
                             tick_count: Kernel.global_tick_count, power: 2)
      a = 255 * p
      [[40, 0], [42, 255]].each do |size, shade|
        s = size * p
        out << { x: @replay_click_x - s / 2, y: @replay_click_y - s / 2, w: s, h: s,
                 r: shade, g: shade, b: shade, a: a, primitive_marker: :border }
      end
    end

    INSIDE_TICK_ERROR = "* ERROR: Can't call reset_and_replay inside tick.\n" \
                        "reset_and_replay is designed to be called outside of tick, at the top level of a\n" \
                        "file, so that every hot-load of that file replays the recording again:\n" \
                        "#+begin_src\n" \
                        "  def tick args\n" \
                        "    # ...\n" \
                        "  end\n" \
                        "\n" \
                        "  $zel.reset_and_replay \"replay.txt\", speed: 2\n" \
                        "#+end_src\n"

    def reset_and_replay file_name = nil, speed: 1, force: false, &block
      return nil if @production && !force
      slowmo! 1, false
      if @paused
        reset
        return nil
      end
      if @reset_and_replay_inside_tick
        @reset_and_replay_inside_tick = nil
        return nil
      end
      if @inside_tick
        @reset_and_replay_inside_tick = true
        raise INSIDE_TICK_ERROR
      end
      rec = @recording
      return nil if Kernel.global_tick_count < 60 || rec.is_recording?
      return nil if rec.recording_recently_completed? || rec.replay_recently_completed? ||
                    rec.replay_recently_started?
      if rec.is_replaying?
        rec.stop_replay
        rec.clear_replay_stopped_at!
      end
      file_name ||= "last_replay.txt"
      reset
      @simulation_speed = speed
      rec.replay_next_tick file_name, speed: speed, &block
    end

    # At quit, a --record recording that still runs is saved.
    def __save_argv_recording__
      return unless @argv_recording && @recording.is_recording?
      @recording.stop_recording "replay_#{Time.now.to_i}.txt"
    rescue Exception => e
      log_error "* ERROR: The recording could not be saved at quit: #{e}"
    end
  end
end
