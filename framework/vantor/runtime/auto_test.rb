# Automatic runs of the game's tests files when they change: every 60 engine
# ticks the runtime looks for files ending in "tests.rb" (those required, and
# new ones in the game's "tests" folder, which it loads) and runs the tests at
# the next check after one of them changed, once the hot-loader has reloaded
# it.
module Zel
  class Runtime
    module AutoTest
      def tick_auto_test
        gt = Kernel.global_tick_count
        return if gt < 60 || gt % 60 != 0
        return if @production || @load_status != :ready
        watched = __auto_test_watched__
        __auto_test_find_new__ watched
        if @auto_test_due
          @auto_test_due = false
          __auto_test_run_now__
        end
        watched.each_key do |path|
          mtime = @ffi_file.mtime(path)
          next if mtime == watched[path]
          watched[path] = mtime
          @auto_test_due = true
        end
      end

      def __auto_test_watched__
        @auto_test_watched ||= begin
          found = {}
          @required_files.each do |f|
            found[f] = @ffi_file.mtime(f) if f.end_with? "tests.rb"
          end
          found
        end
      end

      def __auto_test_find_new__ watched
        names = @ffi_file.list("tests") || []
        names.each do |name|
          next unless name.end_with? "tests.rb"
          path = "tests/#{name}"
          next if watched.key?(path) || @required_files.include?(path)
          log_info "* INFO: Test =#{path}= found and added to hotload file list."
          begin
            require path
          rescue SystemExit => e
            raise e
          rescue Exception => e
            pretty_print_exception_and_export! e
          end
          watched[path] = @ffi_file.mtime(path)
        end
      end

      def __auto_test_run_now__
        $tests.start
        $tests.clear_summary
      end

      def auto_test_run
        log_info "* INFO: ~auto_test_run~ invoked (#{Kernel.global_tick_count}).\n" \
                 "#{__auto_test_watched__.keys.map { |k| "- #{k}" }.join("\n")}"
        __auto_test_run_now__
      end

      def tests
        $tests
      end
    end
  end
end
