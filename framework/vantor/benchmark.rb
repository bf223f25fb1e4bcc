# Benchmarks for developers: named callables run a number of times (or for a
# number of seconds) on a monotonic clock, with a summary naming the winner.
module Zel
  module Benchmark
    MISSING_COUNT = "* ERROR:\n" \
                    "Runtime#benchmark must be given either ~iterations~ or ~seconds~\n" \
                    "#+begin_src ruby\n" \
                    "  $zel.benchmark iterations: 1000,\n" \
                    "                 first: -> { [1, 2, 3].map { |i| i * 2 } },\n" \
                    "                 second: -> { [1, 2, 3].each { |i| i * 2 } }\n" \
                    "  # OR\n" \
                    "  $zel.benchmark seconds: 1,\n" \
                    "                 first: -> { [1, 2, 3].map { |i| i * 2 } },\n" \
                    "                 second: -> { [1, 2, 3].each { |i| i * 2 } }\n" \
                    "#+end_src\n".freeze

    # Seconds on a clock that never jumps.
    def self.now
      misc = $zel && $zel.ffi_misc
      misc && misc.respond_to?(:monotonic_seconds) ? misc.monotonic_seconds : Time.now.to_f
    end

    def self.benchmark opts = {}
      opts = opts.dup
      iterations = opts.delete :iterations
      seconds = opts.delete :seconds
      callables = opts.select { |_, v| v.respond_to? :call }
      raise MISSING_COUNT if iterations.nil? && seconds.nil?
      where = (caller || []).find { |l| !l.to_s.include?("benchmark") }.to_s
      summary = if iterations
                  by_iterations iterations.to_i, callables, where
                else
                  by_seconds seconds, callables, where
                end
      $zel ? $zel.log(summary) : puts(summary)
      summary
    end

    def self.by_iterations iterations, callables, where
      results = callables.map do |name, fn|
        start = now
        iterations.times { fn.call }
        [name, now - start]
      end
      results = results.sort_by { |_, t| t }
      first_name, first_time = results[0]
      ms = ->(t) { (t * 1000).round }
      perc = lambda do |t|
        first_time <= 0 ? 0 : [(t / first_time * 100).round - 100, 0].max
      end
      if results.length == 1
        return "\n* BENCHMARK WINNER: #{first_name} completed in #{ms[first_time]}ms.\n"
      end
      second_name, second_time = results[1]
      inconclusive = ms[first_time] == 0 && ms[second_time] == 0
      text = "\n* BENCHMARK WINNER: #{inconclusive ? 'inconclusive' : first_name}\n" \
             "** Caller:     #{where}\n" \
             "** Iterations: #{iterations}\n"
      if inconclusive
        text += "** Average time for experiments were too small. Increase the number of iterations.\n"
      end
      text += "** Fastest:    #{first_name}\n" \
              "** Second:     #{second_name}\n" \
              "** Margin %:   #{second_name} was #{perc[second_time]}% slower than #{first_name}\n" \
              "** Margin ms:  #{second_name} took #{ms[second_time] - ms[first_time]}ms longer than " \
              "#{first_name} (#{ms[first_time]}ms vs #{ms[second_time]}ms)\n" \
              "** Times:\n"
      text + results.map do |name, t|
        "*** #{name}: total: #{ms[t]}ms, perc: #{perc[t]}% slower, diff: #{ms[t] - ms[first_time]}ms."
      end.join("\n")
    end

    def self.by_seconds seconds, callables, where
      message = "* INFO: ~benchmark~ runs each callable for #{seconds}s: the game waits " \
                "#{seconds * callables.length}s meanwhile."
      $zel ? $zel.log_info(message) : puts(message)
      results = callables.map do |name, fn|
        count = 0
        finish = now + seconds
        while now < finish
          fn.call
          count += 1
        end
        [name, count]
      end
      results = results.sort_by { |_, c| -c }
      first_name, first_count = results[0]
      return "BENCHMARK WINNER: #{first_name}\n" if results.length == 1
      second_name, second_count = results[1]
      perc = ->(c) { c <= 0 ? 0 : (first_count.to_f / c * 100).round - 100 }
      inconclusive = second_count <= 0 || first_count <= 1
      text = "\n* BENCHMARK WINNER: #{inconclusive ? 'inconclusive' : first_name}\n" \
             "** Caller:         #{where}\n" \
             "** Duration:       #{seconds}s\n"
      if inconclusive
        text += "** Average iterations for experiments were too small. Increase the number of seconds to run.\n"
      end
      text += "** Most Completed: #{first_name}\n" \
              "** Second Most:    #{second_name}\n" \
              "** Margin %:       #{second_name} did #{perc[second_count]}% fewer iterations than #{first_name}\n" \
              "** Margin Count:   #{second_name} completed #{first_count - second_count} fewer iterations " \
              "than #{first_name} (#{second_count} vs #{first_count})\n" \
              "** Counts:\n"
      text + results.map do |name, c|
        "*** #{name}: total: #{c}, perc: #{perc[c]}% fewer, diff: #{first_count - c}."
      end.join("\n")
    end
  end
end
