# Zel::Runtime, callbacks scheduled for a later tick.
module Zel
  class Runtime
    def schedule_callback tick_count, &block
      existing = @scheduled_callbacks[tick_count]
      if existing.nil?
        @scheduled_callbacks[tick_count] = block
      else
        existing = [existing] unless existing.is_a? Array
        existing << block
        @scheduled_callbacks[tick_count] = existing
      end
      nil
    end

    def on_tick_count tick_count, &block
      if tick_count <= Kernel.tick_count
        log_info "* INFO - ~on_tick_count~ has been ignored. The requested tick (#{tick_count}) is not " \
                 "ahead of the current tick count (#{Kernel.tick_count}).\n" + caller.join("\n")
        return nil
      end
      schedule_callback tick_count, &block
    end

    def __callbacks_ahead__
      tc = Kernel.tick_count
      @scheduled_callbacks.keys.any? { |k| k > tc }
    end

    def __run_scheduled_callbacks__ tc
      return if @scheduled_callbacks.empty?
      callbacks = @scheduled_callbacks[tc]
      if callbacks
        callbacks = [callbacks] unless callbacks.is_a? Array
        callbacks.each do |cb|
          if cb.arity == 1
            cb.call @args
          else
            cb.call
          end
        end
      end
      @scheduled_callbacks.keys.each do |k|
        @scheduled_callbacks.delete k if k <= Kernel.tick_count
      end
    end
  end
end
