# Save states: args.state (or any value) as literal Ruby text and back.
# Reading never runs code: the text goes through the save-text reader, which
# accepts literals only.
module Zel
  class Runtime
    module SaveStateLoadState
      SAVE_FILE = "game_state.txt"
      LARGE_SAVE = 20_000
      READABLE_EXTENSIONS = [".txt", ".dat", ".rb"]

      # serialize_state(state) answers the text; serialize_state(file, state)
      # also writes it to file (whole or not at all) and raises when it can't.
      def serialize_state *args
        if args.length == 2
          file, state = args
        elsif args.length == 1
          file = nil
          state = args[0]
        else
          raise ArgumentError, "serialize_state takes a state, or a file name and a state " \
                               "(#{args.length} arguments given)."
        end
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        state_hash = state.is_a?(OpenEntity) ? state.__save_hash__ : state
        extra = nil
        if state.equal?(@args.state) && state_hash.is_a?(Hash)
          extra = { tick_count: Kernel.tick_count }
        end
        text = Serialize::LiteralWriter.write(state_hash, extra)
        if file
          unless write_file(file, text)
            raise "The state could not be saved to file #{file}: it could not be written " \
                  "(see the log for why). Nothing was saved."
          end
          log_info "State with length of #{text.length} saved to file #{file}."
        end
        __warn_large_save__ if text.length > LARGE_SAVE
        text
      end

      def __warn_large_save__
        $serialize_state_serialization_too_large = true
        log_info "* WARNING:\n" \
                 "The serialization result of zel.serialize_state was larger than 20,000 characters. It's\n" \
                 "recommended that you split the state into several files, one for each large part:\n" \
                 "#+begin_src\n" \
                 "  def save args\n" \
                 "    $zel.serialize_state \"save/players.txt\", args.state.players\n" \
                 "    $zel.serialize_state \"save/level.txt\", args.state.level\n" \
                 "  end\n" \
                 "#+end_src\n" \
                 "and to rebuild the state from them:\n" \
                 "#+begin_src\n" \
                 "  def load args\n" \
                 "    args.state.players = $zel.deserialize_state \"save/players.txt\"\n" \
                 "    args.state.level = $zel.deserialize_state \"save/level.txt\"\n" \
                 "  end\n" \
                 "#+end_src\n"
      end

      # The value read back from save text, or from the file of that name;
      # nil when a file name ending in .txt, .dat or .rb names no file.
      def deserialize_state x
        x = x.to_s
        if x.start_with?("{") || x.start_with?("[")
          text = x
        else
          text = read_file x
          if text.nil?
            stripped = x.strip
            return nil if READABLE_EXTENSIONS.any? { |e| stripped.end_with? e }
            text = x
          end
        end
        begin
          data = Codegen.eval_hash text
          state = parse_serialization_data data
          if data.is_a?(Hash) && data[:tick_count].is_a?(Integer)
            Kernel.tick_count = data[:tick_count]
          end
          state
        rescue Exception => e
          raise "Failed to eval: #{text}. #{e}.\nSerialization data may be corrupt."
        end
      end

      def save_state
        serialize_state "game_state_#{Time.now.to_i}.txt", @args.state
        serialize_state SAVE_FILE, @args.state
      end

      # The state of the last save_state; without one the state is left as it
      # is and the answer is nil.
      def load_state
        state = deserialize_state SAVE_FILE
        return nil if state.nil?
        @args.state = state
        $state = state
        state
      end

      def parse_serialization_data value
        Entity.parse_serialization_data value
      end

      # The text of a file through the game's search path, or nil.
      def read_file path
        @ffi_file.read path.to_s
      end
    end
  end
end
