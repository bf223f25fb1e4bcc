# Requests the embedded web server hands to the game: each becomes a
# Zel::Runtime::HTTPRequest in the runtime's list, which args.inputs.http_requests
# shows before every tick. The game answers with respond (or reject); a request
# nobody answers in the tick it is seen gets 404 "not found: " + its URI (503
# while the game is still starting), and one left waiting 1800 engine ticks is
# rejected.
module Zel
  class Runtime
    class HTTPRequest
      BOUNDARY = "--------------------------".freeze
      REJECTED = "This request was rejected, sorry.\n".freeze

      attr_reader :id, :address, :method, :uri, :headers, :raw_body, :body, :handle
      attr_accessor :ignore_tick_count

      def self.random
        @random ||= Random.new
      end

      def initialize runtime, address, method, uri, headers, body, handle
        @runtime = runtime
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = body
        @body = multipart? ? __strip_multipart__(body) : body
        @handle = handle
        r = HTTPRequest.random
        @id = ([Time.now.to_i] + Array.new(3) { 100000 + r.rand(100000) }).join("-")
        @ignore_tick_count = Kernel.global_tick_count + 1800
        @answered = false
      end

      def header name
        wanted = name.to_s.downcase
        pair = @headers.find { |k, _| k.downcase == wanted }
        pair ? pair[1] : nil
      end

      def multipart?
        type = header("Content-Type")
        type && type.downcase.start_with?("multipart/form-data")
      end

      def __strip_multipart__ text
        text.split("\n").reject do |line|
          line.start_with?(BOUNDARY) || line.downcase.start_with?("content-disposition")
        end.join("\n")
      end

      def answered?
        @answered
      end

      # headers: a Hash (name → value) or an Array of whole lines.
      def respond code, body = nil, headers = nil
        return if @answered
        @answered = true
        @runtime.__forget_http_request__ self
        lines = case headers
                when Hash then headers.map { |k, v| "#{k}: #{v}" }
                when Array then headers.map(&:to_s)
                else nil
                end
        @runtime.ffi_misc.http_respond @handle, code.to_i, body.nil? ? nil : body.to_s, lines
        nil
      end

      def reject
        respond 400, REJECTED, { "Content-Type" => "text/plain; charset=utf-8" }
      end
    end

    def new_http_request address, method, uri, headers, body, handle
      (@http_requests ||= []) << HTTPRequest.new(self, address, method, uri, headers, body, handle)
      nil
    end

    def __forget_http_request__ request
      @http_requests.delete request if @http_requests
    end

    # What the game did not answer in the tick it saw: 404, once the game
    # runs; while it is starting (after a reboot, or before its main file has
    # loaded) it could not have answered, so 503 and "try again".
    def tick_api
      pending = @http_requests
      return if pending.nil? || pending.empty?
      seen = @args.inputs.http_requests
      return if seen.nil? || seen.empty?
      @api ||= Api.new(self)
      running = @load_status == :ready
      seen.each do |req|
        next if req.answered?
        next if @api.handle(req) && req.answered?
        if running
          req.respond 404, "not found: #{req.uri}", { "Content-Type" => "text/plain; charset=utf-8" }
        else
          req.respond 503, "The game is starting; try again.\n",
                      { "Content-Type" => "text/plain; charset=utf-8", "Retry-After" => "1" }
        end
      end
    end

    # Starts the web server (in production only with enable_in_prod).
    def start_server! port: nil, enable_in_prod: false
      return false if @production && !enable_in_prod
      port ||= @ffi_misc.cvar_get("webserver.port")
      remote = __cvar_true__("webserver.remote_clients")
      started = @ffi_misc.httpserver_init port.to_i, remote
      @webserver_started = true if started
      if started
        @api ||= Api.new(self)
        @api.log_token unless @production
      else
        notify! "Web server could not start on port #{port}: #{@ffi_misc.httpserver_error}"
      end
      started
    end

    def api
      @api ||= Api.new(self)
    end

    def __reject_pending_http_requests__
      (@http_requests || []).dup.each(&:reject)
    end
  end
end
