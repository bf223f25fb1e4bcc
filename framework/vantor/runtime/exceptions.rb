# Zel::Runtime, exceptions: reports, the console and the exception files.
module Zel
  class Runtime
    def unhandled_exception e
      @exception_global_at = Kernel.global_tick_count
      @inside_tick = false
      # The same exception from the same place, again after the console was
      # closed, is reported but not exported again: its state was written.
      seen = [e.class, e.message, e.backtrace.to_a.first]
      export = seen != @last_exported_exception
      @last_exported_exception = seen
      if export
        file = "logs/exceptions/game_state_#{Kernel.tick_count}.txt"
        log_info "* INFO - Game state and exception will be written to #{file} and logs/exceptions/current.txt."
      end
      log_info "** tick_count: #{Kernel.tick_count}, global_tick_count: #{Kernel.global_tick_count}"
      pretty_print_exception_and_export! e, export
      if no_tick_run?
        @exit_status = 1
        request_quit
      else
        pause!
      end
    end

    # The parser's "line N:C: message" lines as "file:N:C: message", each
    # followed by the source line it names.
    def __syntax_report__ file, source, result
      lines = source.to_s.split("\n")
      result.to_s.split("\n").map do |l|
        next "#{l}\n" unless l.start_with?("line ")
        where, message = l[5..-1].split(": ", 2)
        number = where.to_s.split(":").first.to_i
        shown = number > 0 && lines[number - 1] ? "  #{number} | #{lines[number - 1]}\n" : ""
        "#{file}:#{where}: #{message}\n#{shown}"
      end.join
    end

    # Frames of the engine's own scripts (no source line of their own).
    def __engine_frame__ line
      line.start_with?("(unknown)") || line.include?("vantor/")
    end

    # The backtrace as shown: the game's frames, and each run of the
    # engine's folded into one line unless the cvar backtrace.engine_frames is
    # set.
    def __shown_backtrace__ trace
      return trace if @ffi_misc.cvar_get("backtrace.engine_frames")
      shown = []
      trace.each do |l|
        if __engine_frame__ l
          shown << "(engine)" unless shown.last == "(engine)"
        else
          shown << l
        end
      end
      shown
    end

    def __exception_text__ e
      trace = e.backtrace.to_a
      # The message leads with where the game was when it raised.
      game_frame = trace.find { |l| !__engine_frame__(l) && !l.start_with?("/") }
      where = game_frame ? "#{game_frame.split(':in ').first}: " : ""
      text = "* EXCEPTION: #{e.class.name}\n#{where}#{e.message}"
      if e.is_a?(NameError) && e.message.include?("uninitialized constant")
        text += "\n** NOTE: The constant above is not defined. Check its spelling, and that the file\n" \
                "defining it was required before this line ran."
      elsif e.is_a?(TypeError) && e.message.include?("Range")
        text += "\n** NOTE: A Range was given where an Integer was expected."
      end
      unless trace.empty?
        text += "\n** Backtrace:\n" + __shown_backtrace__(trace).map { |l| "*** #{l}" }.join("\n")
      end
      text
    end

    def pretty_print_exception_and_export! e, export_state = true
      text = __exception_text__ e
      log_error "#{text}\n** Global tick: #{Kernel.global_tick_count}"
      request_quit_fatal text if @production && platform?(:ios)
      __export_exception__ text if export_state
      @exception_occurred = true
      @console.show(@is_reloading ? :exception_on_load : :exception)
      gt = Kernel.global_tick_count
      if @console.command_set_at != gt
        docs_at = e.message.to_s.index("** docs: ")
        if docs_at
          @console.set_command_silent e.message.to_s[(docs_at + 9)..-1].strip
        else
          @console.set_command_silent "$zel.reset seed: #{@rng_seed}"
        end
      end
      nil
    rescue Exception => inner
      log_error "* EXCEPTION: pretty_print_exception_and_export! had an unhandled exception. " \
                "You might want to let Orvane know about this.\n" \
                "** INNER EXCEPTION\n#{inner}\n"
      nil
    end

    def __export_exception__ text
      export = text.split("\n").map { |l| "# #{l}\n" }.join + "\n" + "Game State:\n" +
               Serialize.serialize_value(@args.serialize) + "\n"
      ok_current = @ffi_file.write_root "logs/exceptions/current.txt", export
      ok_state = @ffi_file.write_root "logs/exceptions/game_state_#{Kernel.tick_count}.txt", export
      raise "the files could not be written" unless ok_current && ok_state
    rescue Exception => export_error
      log_error "* ERROR:\n" \
                "Exporting the game state failed:\n" \
                "\n" \
                "Export exception: #{export_error}.\n" \
                "\n" \
                "Original comments: #{text || '(none)'}.\n" \
                "\n" \
                "If the export exception above looks confusing, you should let Orvane know about this error.\n" \
                "\n"
    end
  end
end
