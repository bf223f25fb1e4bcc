# Easing functions live in Zel::Easing; the image binds the namespace here and
# the easing module fills it.
module Zel
  module Easing
    # x to the fifth: slow start, fast end.
    def self.quint x
      x * x * x * x * x
    end

    def self.mix a, b, perc
      a * (1 - perc) + b * perc
    end

    # initial + perc^power * (final - initial); 1 - that when flip.
    def self.smooth_start initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                          duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_start", initial, final, perc, start_at, end_at, duration, tick_count, power
      __flip__ p[0] + p[2]**p[3] * (p[1] - p[0]), flip
    end

    # initial + (1 - (1 - perc)^power) * (final - initial); 1 - that when flip.
    def self.smooth_stop initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                         duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_stop", initial, final, perc, start_at, end_at, duration, tick_count, power
      __flip__ p[0] + (1 - (1 - p[2])**p[3]) * (p[1] - p[0]), flip
    end

    # The mean of smooth_start and smooth_stop; 1 - that when flip.
    def self.smooth_step initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                         duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_step", initial, final, perc, start_at, end_at, duration, tick_count, power
      start = p[0] + p[2]**p[3] * (p[1] - p[0])
      stop = p[0] + (1 - (1 - p[2])**p[3]) * (p[1] - p[0])
      __flip__ mix(start, stop, 0.5), flip
    end

    def self.__flip__ value, flip
      flip ? 1 - value : value
    end

    # [initial, final, perc, power] from a percentage or a time window.
    def self.__resolve__ m, initial, final, perc, start_at, end_at, duration, tick_count, power
      power ||= 1
      return [initial, final, perc, power] if !initial.nil? && !final.nil? && !perc.nil?
      if !start_at.nil? && (!end_at.nil? || !duration.nil?)
        tick_count ||= Kernel.tick_count
        end_at ||= start_at + duration
        span = end_at - start_at
        perc = if start_at > tick_count
                 0
               elsif end_at < tick_count || span == 0
                 1
               else
                 ((tick_count - start_at) / span.to_f).clamp(0.0, 1.0)
               end
        return [0, 1, perc, power]
      end
      raise __resolve_error__(m, { initial: initial, final: final, perc: perc, start_at: start_at,
                                   end_at: end_at, duration: duration, tick_count: tick_count,
                                   power: power })
    end

    def self.__resolve_error__ m, given
      width = given.keys.map { |k| k.to_s.length }.max + 2
      lines = given.map { |k, v| "- #{"#{k}:".ljust(width)}#{v.inspect}" }
      shown = ->(k) { given[k].nil? ? "REQUIRED" : given[k].inspect }
      "* ERROR: Easing::#{m} failed to resolve parameters.\n" \
      "** Given keyword arguments:\n#{lines.join("\n")}\n" \
      "** Easing::#{m} requires one of the following keyword arguments combinations\n" \
      "*** Percentage-based\n" \
      "#+begin_src ruby\n" \
      "  Easing.#{m}(initial: #{shown[:initial]},\n" \
      "              final: #{shown[:final]},\n" \
      "              perc: #{shown[:perc]},\n" \
      "              power: #{given[:power].inspect}) # power is optional and defaults to 1\n" \
      "#+end_src\n" \
      "*** Time-based\n" \
      "#+begin_src ruby\n" \
      "  Easing.#{m}(start_at: #{shown[:start_at]},\n" \
      "              end_at: #{shown[:end_at]},\n" \
      "              tick_count: #{given[:tick_count].inspect}, # defaults to Kernel.tick_count\n" \
      "              power: #{given[:power].inspect})\n" \
      "  # OR\n" \
      "  Easing.#{m}(start_at: #{shown[:start_at]},\n" \
      "              duration: #{shown[:duration]},\n" \
      "              tick_count: #{given[:tick_count].inspect}, # defaults to Kernel.tick_count\n" \
      "              power: #{given[:power].inspect})\n" \
      "#+end_src\n"
    end
  end
end

Easing = Zel::Easing
