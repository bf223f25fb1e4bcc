# Easing functions live in Zel::Easing; the image binds the namespace here and
# the easing module fills it.
module Zel
  module Easing
    # ---- Named curves (x from 0 to 1) ---------------------------------------

    def self.identity x
      x
    end

    def self.flip x
      1 - x
    end

    def self.quad x
      x * x
    end

    def self.cube x
      x * x * x
    end

    def self.quart x
      x * x * x * x
    end

    # x to the fifth: slow start, fast end.
    def self.quint x
      x * x * x * x * x
    end

    def self.smooth_start_quad(x) = quad(x)
    def self.smooth_start_cube(x) = cube(x)
    def self.smooth_start_quart(x) = quart(x)
    def self.smooth_start_quint(x) = quint(x)

    def self.smooth_stop_quad x
      1 - quad(1 - x)
    end

    def self.smooth_stop_cube x
      1 - cube(1 - x)
    end

    def self.smooth_stop_quart x
      1 - quart(1 - x)
    end

    def self.smooth_stop_quint x
      1 - quint(1 - x)
    end

    # The functions a Symbol definition may name: those of this module (a
    # game's own Easing.name too), never any other method. Names found once
    # are remembered: listing the module's functions costs more than a curve.
    NOT_CURVES = [:ease, :ease_extended, :ease_spline, :ease_spline_extended, :spline,
                  :initial_value, :final_value, :exec_definition, :mix, :smooth_start,
                  :smooth_stop, :smooth_step, :curve?]

    def self.curve? name
      sym = name.to_sym
      @curves ||= {}
      return true if @curves[sym]
      ok = singleton_methods.include?(sym) && !NOT_CURVES.include?(sym) && !sym.to_s.start_with?("__")
      @curves[sym] = true if ok
      ok
    end

    # Exact at both ends: a when perc is 0, b when it is 1.
    def self.mix a, b, perc
      return a if perc == 0
      return b if perc == 1
      a * (1 - perc) + b * perc
    end

    # ---- The definition chain -------------------------------------------------

    def self.ease start_tick, current_tick, duration, *definitions
      ease_extended start_tick, current_tick, start_tick + duration, initial_value(*definitions),
                    final_value(*definitions), *definitions
    end

    def self.ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
      log_once :consider_smooth!,
               "Easing::ease can be expensive to invoke, consider using Easing.smooth_(start|stop|step) " \
               "instead.", include_caller: true
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      y = if duration <= 0
            current_tick >= end_tick ? 1.0 : 0.0
          else
            ((current_tick - start_tick) / duration.to_f).clamp(0.0, 1.0)
          end
      definitions.each { |d| y = exec_definition(d, start_tick, duration, y) }
      y
    end

    def self.initial_value *definitions
      last = definitions.flatten.last || :identity
      exec_definition last, 0, 10, 0
    end

    def self.final_value *definitions
      last = definitions.flatten.last || :identity
      exec_definition last, 0, 10, 1.0
    end

    def self.exec_definition definition, start_tick, duration, x
      y = if definition.is_a?(Symbol) && curve?(definition)
            send definition, x
          elsif definition.is_a?(Proc)
            definition.call x, start_tick, duration
          else
            raise "* ERROR:\nI don't know how to execute easing function with definition " \
                  "#{definition.inspect}.\n\n"
          end
      y.clamp(0, 1)
    end

    # ---- Splines ------------------------------------------------------------------

    def self.ease_spline start_tick, current_tick, duration, spline
      ease_spline_extended start_tick, current_tick, start_tick + duration, spline
    end

    def self.spline start_tick, current_tick, duration, spline
      ease_spline start_tick, current_tick, duration, spline
    end

    def self.ease_spline_extended start_tick, current_tick, end_tick, spline
      if !spline.is_a?(Array) || spline.empty?
        raise ArgumentError, "Easing::ease_spline_extended needs a spline: an Array of segments, " \
                             "each an Array of four control values."
      end
      return spline.last[3] if current_tick >= end_tick
      return spline.first[0] if current_tick <= start_tick
      t = (current_tick - start_tick) / (end_tick - start_tick).to_f
      spline_t = t * spline.length
      index = spline_t.floor.clamp(0, spline.length - 1)
      local = (spline_t - index).clamp(0.0, 1.0)
      a, b, c, d = spline[index]
      Geometry.cubic_bezier local, a, b, c, d
    end

    # mix(initial, final, perc^power); flipped: initial + final − that.
    def self.smooth_start initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                          duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_start", initial, final, perc, start_at, end_at, duration, tick_count, power
      __flip__ p, mix(p[0], p[1], p[2]**p[3]), flip
    end

    # mix(initial, final, 1 − (1 − perc)^power); flipped: initial + final − that.
    def self.smooth_stop initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                         duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_stop", initial, final, perc, start_at, end_at, duration, tick_count, power
      __flip__ p, mix(p[0], p[1], 1 - (1 - p[2])**p[3]), flip
    end

    # The mean of smooth_start and smooth_stop; flipped: initial + final − that.
    def self.smooth_step initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil,
                         duration: nil, tick_count: nil, power: 1, flip: false
      p = __resolve__ "smooth_step", initial, final, perc, start_at, end_at, duration, tick_count, power
      start = mix(p[0], p[1], p[2]**p[3])
      stop = mix(p[0], p[1], 1 - (1 - p[2])**p[3])
      __flip__ p, mix(start, stop, 0.5), flip
    end

    def self.__flip__ p, value, flip
      flip ? p[0] + p[1] - value : value
    end

    # [initial, final, perc, power] from a percentage or a time window (which
    # keeps given initial and final values, 0 and 1 otherwise).
    def self.__resolve__ m, initial, final, perc, start_at, end_at, duration, tick_count, power
      power ||= 1
      return [initial, final, perc, power] if !initial.nil? && !final.nil? && !perc.nil?
      if !start_at.nil? && (!end_at.nil? || !duration.nil?)
        tick_count ||= Kernel.tick_count
        end_at ||= start_at + duration
        span = end_at - start_at
        perc = if tick_count < start_at
                 0
               elsif tick_count >= end_at
                 1
               elsif span <= 0
                 0
               else
                 ((tick_count - start_at) / span.to_f).clamp(0.0, 1.0)
               end
        return [initial.nil? ? 0 : initial, final.nil? ? 1 : final, perc, power]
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
