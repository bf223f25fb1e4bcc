# The console's input line: editing by UTF-8 character, the cursor and the
# walk through the history.
module Zel
  class Console
    # The input line: its text, the cursor (a byte offset that only ever
    # stands between whole UTF-8 characters), and the walk through the history.
    class Prompt
      attr_accessor :current_input_str, :cursor, :history_index

      def initialize
        @current_input_str = ""
        @cursor = 0
        @history_index = nil
        @unfinished = nil
      end

      def text= value
        @current_input_str = value.to_s
        @cursor = @current_input_str.length
      end

      def clear
        @current_input_str = ""
        @cursor = 0
        @history_index = nil
        @unfinished = nil
      end

      def insert text
        s = @current_input_str
        @current_input_str = s[0, @cursor] + text + (s[@cursor..-1] || "")
        @cursor += text.length
      end

      # The offset of the character before, and after, the byte offset i.
      def char_before i
        s = @current_input_str
        i -= 1
        i -= 1 while i > 0 && (s.getbyte(i) & 0xC0) == 0x80
        i < 0 ? 0 : i
      end

      def char_after i
        s = @current_input_str
        return i if i >= s.bytesize
        i += 1
        i += 1 while i < s.bytesize && (s.getbyte(i) & 0xC0) == 0x80
        i
      end

      def backspace
        return if @cursor == 0
        s = @current_input_str
        from = char_before @cursor
        @current_input_str = s[0, from] + (s[@cursor..-1] || "")
        @cursor = from
      end

      def delete
        s = @current_input_str
        return if @cursor >= s.length
        @current_input_str = s[0, @cursor] + (s[char_after(@cursor)..-1] || "")
      end

      def home
        @cursor = 0
      end

      def end_of_line
        @cursor = @current_input_str.length
      end

      def left by_word = false
        @cursor = by_word ? word_start(@cursor) : char_before(@cursor)
      end

      def right by_word = false
        @cursor = by_word ? word_end(@cursor) : char_after(@cursor)
      end

      def word_start from
        s = @current_input_str
        i = from
        i -= 1 while i > 0 && !word_char?(s[i - 1])
        i -= 1 while i > 0 && word_char?(s[i - 1])
        i
      end

      def word_end from
        s = @current_input_str
        i = from
        i += 1 while i < s.length && !word_char?(s[i])
        i += 1 while i < s.length && word_char?(s[i])
        i
      end

      WORD = ("a".."z").to_a.join + ("A".."Z").to_a.join + "0123456789_$@?!"

      def word_char? c
        !c.nil? && WORD.include?(c)
      end

      # Older (up) and newer (down) history entries; the unfinished input
      # comes back below the newest.
      def older history
        return if history.empty?
        if @history_index.nil?
          @unfinished = @current_input_str
          @history_index = 0
        elsif @history_index < history.length - 1
          @history_index += 1
        end
        self.text = history[@history_index]
      end

      def newer history
        return if @history_index.nil?
        if @history_index == 0
          @history_index = nil
          self.text = @unfinished || ""
          @unfinished = nil
        else
          @history_index -= 1
          self.text = history[@history_index]
        end
      end

      # The word before the cursor (what Tab completes).
      def word_before_cursor
        s = @current_input_str
        i = @cursor
        i -= 1 while i > 0 && word_char?(s[i - 1])
        s[i, @cursor - i]
      end

      def replace_word_before_cursor word
        current = word_before_cursor
        s = @current_input_str
        start = @cursor - current.length
        @current_input_str = s[0, start] + word + (s[@cursor..-1] || "")
        @cursor = start + word.length
      end
    end
  end
end
