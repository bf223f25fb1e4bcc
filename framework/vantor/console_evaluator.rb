# How a console command runs.
module Zel
  # Evaluates console commands at the game's top level (self is main, and
  # def defines a method the game and later commands can call), with the
  # local variables of earlier commands (and args and zel) in scope, saving
  # every local back afterwards.
  class ConsoleEvaluator
    @locals = {}

    def self.locals
      @locals ||= {}
    end

    class << self
      attr_accessor :last_result
    end

    # [:ok, "=> result"], [:silent, nil] or [:error, "* EXCEPTION: ..."].
    def self.evaluate command
      mrb = $zel && $zel.ffi_mrb
      checked = mrb ? mrb.parse(command) : "Syntax OK"
      return [:error, "* EXCEPTION: syntax error\n#{checked.strip}"] if checked != "Syntax OK"
      vars = locals
      vars[:args] = $args
      vars[:zel] = $zel
      prelude = vars.keys.map { |k| "#{k} = Zel::ConsoleEvaluator.locals[:#{k}]" }.join("\n")
      code = "#{prelude}\nbegin\n__zel_console_result__ = (\n#{command}\n)\nensure\n" \
             "local_variables.each { |__zel_v__| Zel::ConsoleEvaluator.locals[__zel_v__] = eval(__zel_v__.to_s) " \
             "unless __zel_v__.to_s.start_with?('__zel') }\nend\n" \
             "Zel::ConsoleEvaluator.last_result = __zel_console_result__\n"
      self.last_result = nil
      (mrb || FFI::MRB.new).eval code
      result = last_result
      self.last_result = nil
      return [:silent, nil] if result == :console_silent_eval
      return [:ok, "=> nil"] if result.nil?
      if command.include?("docs") && result.is_a?(String) && result.start_with?("*")
        return [:ok, "=>\n#{result}"]
      end
      [:ok, "=> #{readable result.inspect}"]
    rescue SystemExit => e
      raise e
    rescue Exception => e
      [:error, exception_text(e)]
    end

    HEX = "0123456789abcdefABCDEF".freeze

    # inspect writes every byte past ASCII as \xNN: the runs of them that
    # make whole UTF-8 characters are shown as those characters ("é", not
    # "\xc3\xa9"); other bytes stay escaped.
    def self.readable text
      out = ""
      i = 0
      n = text.bytesize
      while i < n
        bytes = []
        j = i
        while j + 3 < n && text.getbyte(j) == 92 && text.getbyte(j + 1) == 120 &&
              HEX.include?(text[j + 2]) && HEX.include?(text[j + 3]) &&
              (j == 0 || text.getbyte(j - 1) != 92)
          bytes << text[(j + 2), 2].to_i(16)
          j += 4
        end
        if bytes.empty?
          out << text[i]
          i += 1
          next
        end
        k = 0
        while k < bytes.length
          lead = bytes[k]
          len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0
          if len > 0 && k + len <= bytes.length &&
             bytes[(k + 1)...(k + len)].all? { |b| b >= 0x80 && b <= 0xBF }
            out << bytes[k, len].pack("C*")
            k += len
          else
            out << format("\\x%02x", lead)
            k += 1
          end
        end
        i = j
      end
      out
    end

    def self.exception_text e
      text = "* EXCEPTION: #{e.message}"
      trace = e.backtrace.to_a
      unless trace.empty? || trace[0].to_s.include?("(eval)")
        text += "\n" + trace.join("\n")
      end
      text
    end
  end
end
