# Web requests a game makes: each answers at once a Hash the engine keeps up
# to date (complete, http_response_code, the byte counters, :error when it
# failed) and that gathers the response: :response_headers (each header under
# its name; the status line under itself with "") and :response_data (the
# body). Setting :cancel to true ends the transfer. nil when it could not
# start (the log says why).
module Zel
  class Runtime
    # Receives the transfer's headers and body for its request Hash.
    class HTTPCallbacks
      attr_accessor :request

      def http_response_header name, value
        r = @request
        return true unless r
        r[:response_headers][name] = value
        !r[:cancel]
      end

      def http_response_data chunk
        r = @request
        return true unless r
        r[:response_data] << chunk
        !r[:cancel]
      end

      def http_done
        @request = nil
      end
    end

    def http_get url, extra_headers = nil
      __http_request__ { |l| @ffi_misc.http_get l, url, extra_headers }
    end

    def http_head url, extra_headers = nil
      __http_request__ { |l| @ffi_misc.http_head l, url, extra_headers }
    end

    def http_post url, form_fields = nil, extra_headers = nil
      fields = nil
      if form_fields
        fields = []
        form_fields.each do |name, value|
          fields << name.to_s
          fields << value.to_s
        end
      end
      __http_request__ { |l| @ffi_misc.http_post l, url, extra_headers, fields }
    end

    def http_post_body url, body, extra_headers = nil
      __http_request__ { |l| @ffi_misc.http_post_body l, url, extra_headers, body }
    end

    def http_put url, fname, extra_headers = nil
      __http_request__ { |l| @ffi_misc.http_put l, url, extra_headers, fname }
    end

    def __http_request__
      listener = HTTPCallbacks.new
      request = yield listener
      return nil unless request
      request[:cancel] = false
      request[:response_headers] = {}
      request[:response_data] = ""
      listener.request = request
      request
    end
  end
end
