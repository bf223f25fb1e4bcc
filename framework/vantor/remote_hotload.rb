# The remote hot-load client: a device whose game holds
# "metadata/orvane_remote_hotload" (the address of a development machine
# running the same game with its web server on) pulls every source file that
# changes there and writes it locally, where the hot-loader reloads it.
module Zel
  class RemoteHotloadClient
    PREFIX = "* REMOTE HOTLOAD INFO: ".freeze

    attr_reader :address, :port, :booted, :latest_time, :queue

    def initialize runtime, address, port
      @runtime = runtime
      @address = address
      @port = port
      @booted = false
      @debounce = 0
      @latest_time = 0
      @known = {}   # key → time of the version written
      @queue = []   # [name, time, key]
      @request = nil
      @kind = nil
    end

    def url path
      "http://#{@address}:#{@port}/#{path}"
    end

    def tick
      finish_request if @request && @request[:complete]
      return if @request
      if !@booted
        @debounce = (@debounce - 1).clamp(0, 120)
        return if @debounce > 0
        start :boot, "vantor/boot/"
      elsif !@queue.empty?
        name, _time, key = @queue.first
        @runtime.log_info "#{PREFIX}Loading #{key}: #{name}"
        start :file, "vantor/#{name}"
      elsif Kernel.global_tick_count % 60 == 0
        start :changes, "vantor/changes/"
      end
    end

    def start kind, path
      @kind = kind
      @request = @runtime.http_get url(path)
      @debounce = 60 unless @request
    end

    def finish_request
      r = @request
      kind = @kind
      @request = nil
      ok = r[:http_response_code] == 200
      case kind
      when :boot
        if ok
          @booted = true
          @latest_time = r[:response_data].to_s.strip.to_i
        else
          @runtime.log_spam "#{PREFIX}HTTP GET for boot.txt failed. Retrying."
          @runtime.log_info "#{PREFIX}HTTP GET for boot.txt failed. Retrying." if @debounce == 0
          @debounce = 120
        end
      when :changes
        read_changes r[:response_data].to_s if ok
      when :file
        name, time, key = @queue.shift
        if ok && (path = Api.safe_source(key))
          @known[key] = time
          @runtime.log_info "#{PREFIX}writing file #{path}"
          @runtime.write_file path, r[:response_data].to_s
        else
          @runtime.log_spam "#{PREFIX}#{name} could not be fetched."
        end
      end
    end

    def read_changes text
      newest = @latest_time
      text.split("\n").each do |line|
        next if line.strip.empty?
        parts = line.split(",").map(&:strip)
        next if parts.length < 3
        name = parts[0].sub("tmp/src_backup/", "")
        time = parts[1].to_i
        key = parts[2..-1].join(",")
        next unless time > @latest_time
        newest = time if time > newest
        next if @known[key] && @known[key] >= time
        next unless Api.safe_source(key) && Api.safe_source(name)
        next if @queue.any? { |_, _, k| k == key }
        @runtime.log_info "#{PREFIX}Queueing file #{name} for update."
        @queue << [name, time, key]
      end
      @latest_time = newest
    end
  end

  # What $remote_hotload_client names: the client while the game is ready and
  # the marker file names a server.
  class RemoteHotloadClientWrapper
    attr_reader :client

    def initialize runtime
      @runtime = runtime
      @client = nil
    end

    def tick
      r = @runtime
      address = r.remote_hotload_enabled
      return if address.nil? || address.empty? || r.load_status != :ready
      @client ||= RemoteHotloadClient.new(r, address, r.ffi_misc.cvar_get("webserver.port"))
      r.notify_extended! message: "Remote hotload enabled.", env: :prod if Kernel.global_tick_count == 60
      @client.tick
    end
  end
end
