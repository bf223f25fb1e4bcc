# Zel::Runtime, the log methods every object's helpers end in.
module Zel
  class Runtime
    def __log_native__ level, text, subsystem
      @ffi_misc.log subsystem, level, text.to_s.delete("\0")
      nil
    end

    def log_spam text, subsystem = nil
      __log_native__ 0, text, subsystem
    end

    def log_debug text, subsystem = nil
      __log_native__ 1, text, subsystem
    end

    def log_info text, subsystem = nil
      __log_native__ 2, text, subsystem
    end

    def log_warn text, subsystem = nil
      __log_native__ 3, text, subsystem
    end

    def log_error text, subsystem = nil
      __log_native__ 4, text, subsystem
    end

    def log_unfiltered text, subsystem = nil
      __log_native__ 2147483646, text, subsystem
    end

    def log obj, sender = nil, subsystem = nil
      return if sender == Log && Log.log_level != :on
      __log_native__ 2, obj, subsystem
    end

    # Kernel#puts once the runtime exists.
    def __framework_puts__ args
      return __puts__(*args) unless @ffi_file
      text = args.empty? ? "\n" : args.flatten.map { |a| s = a.to_s; s.end_with?("\n") ? s : "#{s}\n" }.join
      trace = $trace_puts ? caller.join("\n") + "\n" : nil
      unless @production
        @ffi_file.append_root "logs/puts.log", text
        @ffi_file.append_root "logs/puts.log", trace if trace
      end
      (args.empty? ? [""] : args.flatten).each { |a| log_info a.to_s }
      log_info trace if trace
      nil
    end
  end
end
