# Short notifications for the developer: a black bar with white text and the
# console logo at the bottom of the screen, faded in and out, and the console
# switches of the runtime.
module Zel
  class Runtime
    module Notify
      NOTIFICATION_FADE = 15

      def notify! message, duration = 300
        return if @production
        __notify__ message, duration
      end

      alias_method :notify, :notify!

      def __notify__ message, duration
        return if @notification_message == message
        @notification_message = message
        @notification_at = Kernel.global_tick_count
        @notification_duration = duration
        @notification_lines = nil
        log_debug "Notification: #{message}" unless message.to_s.empty?
      end

      def notify_subdued!
        return if @production
        @notification_message = ""
        @notification_at = Kernel.global_tick_count
        @notification_duration = 60
        @notification_lines = nil
      end

      def notify_extended! message: nil, duration: 300, env: nil, a: nil, overwrite: false
        return if @production && env != :prod
        @notification_message = nil if overwrite
        __notify__ message, duration
      end

      def notification_message
        @notification_message
      end

      # Wraps the message once per message (characters per line by orientation).
      def __notification_lines__
        @notification_lines ||= begin
          width = @args.grid.w > @args.grid.h ? 96 : 48
          lines = []
          @notification_message.to_s.split("\n").each do |paragraph|
            line = ""
            paragraph.split(" ").each do |word|
              if !line.empty? && line.length + 1 + word.length > width
                lines << line
                line = ""
              end
              line = line.empty? ? word : "#{line} #{word}"
            end
            lines << line
          end
          lines
        end
      end

      def tick_notification
        return unless @notification_message
        elapsed = Kernel.global_tick_count - @notification_at
        if elapsed > @notification_duration
          @notification_message = nil
          return
        end
        return if @notification_message.empty?
        if @console.visible?
          @notification_message = nil
          return
        end
        fade = NOTIFICATION_FADE
        a = if elapsed < fade
              255 * elapsed / fade
            elsif @notification_duration - elapsed < fade
              255 * (@notification_duration - elapsed) / fade
            else
              255
            end
        a = a.clamp(0, 255)
        grid = @args.grid
        out = @args.outputs.reserved
        lines = __notification_lines__
        lines.reverse.each_with_index do |line, i|
          out << { x: grid.left, y: grid.bottom + i * 40, w: grid.w, h: 40, r: 0, g: 0, b: 0, a: a,
                   primitive_marker: :solid }
          out << { x: grid.left + 60, y: grid.bottom + 30 + i * 40, text: line, size_enum: -1,
                   font: "font.ttf", r: 255, g: 255, b: 255, a: a, primitive_marker: :label }
        end
        out << { x: grid.left, y: grid.bottom, w: 40, h: 40, path: "console-logo.png", a: a,
                 primitive_marker: :sprite }
      end

      # ---- the console's switches ---------------------------------------------

      def show_console reason = nil
        @console.show reason
      end

      def hide_console
        @console.hide
      end

      def disable_console!
        @console.disable
      end

      def enable_console!
        @console.enable
      end
    end
  end
end
