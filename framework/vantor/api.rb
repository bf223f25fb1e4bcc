# The web API of the development build, served from the requests the game
# leaves unanswered: the log, evaluation, the control panel, source files and
# their backups. Web pages must not be able to use it: the Host must be this
# machine (unless webserver.remote_clients), a foreign Origin is refused, and
# every action that evaluates, writes or changes the game needs a JSON body
# and the per-run token (logged as "Web API token: ...") in X-Orvane-Token.
module Zel
  class Api
    TEXT = { "Content-Type" => "text/plain; charset=utf-8" }.freeze
    HTML = { "Content-Type" => "text/html; charset=utf-8" }.freeze
    ACTIONS = ["/vantor/eval/", "/vantor/code/update/", "/vantor/log/", "/vantor/reset/",
               "/vantor/record/", "/vantor/record_stop/", "/vantor/replay/",
               "/vantor/show_console/"].freeze
    STATIC = {
      "/vantor/boot/" => "tmp/src_backup/boot.txt",
      "/src_backup_index.html" => "tmp/src_backup/src_backup_index.html",
      "/src_backup_index.txt" => "tmp/src_backup/src_backup_index.txt",
      "/src_backup_changes.html" => "tmp/src_backup/src_backup_changes.html",
      "/src_backup_changes.txt" => "tmp/src_backup/src_backup_changes.txt",
      "/src_backup.css" => "tmp/src_backup/src_backup.css",
      "/samples.html" => "docs/samples.html", "/docs.html" => "docs/docs.html",
      "/docs.css" => "docs/docs.css", "/docs_search.gif" => "docs/docs_search.gif",
      "/favicon.ico" => "docs/favicon.ico",
    }.freeze
    CACHED = ["/docs.css", "/docs_search.gif", "/src_backup.css", "/favicon.ico"].freeze

    attr_reader :token

    def initialize runtime
      @runtime = runtime
      @cache = {}
      id = runtime.ffi_misc.create_uuid.to_s.delete("-")
      @token = id.length == 32 ? id : Array.new(32) { "0123456789abcdef"[rand(16)] }.join
      @token_logged = false
    end

    def log_token
      return if @token_logged
      @token_logged = true
      @runtime.log_info "Web API token: #{@token}"
    end

    def self.escape text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
    end

    # Answers one request (the game did not); false when no route knows it.
    def handle req
      path, query = req.uri.to_s.split("?", 2)
      return deny(req, 405, "Method not allowed.\n") if req.method.upcase == "OPTIONS"
      return false if @runtime.production || !route?(path)
      return deny(req, 403, "This server answers only requests made to this machine.\n") unless host_ok?(req)
      if path == "/vantor/autocomplete/" || path == "/vantor/lsp/completion/"
        return complete(req, path, query)
      end
      if ACTIONS.include?(path) && req.method.upcase == "POST"
        return deny(req, 403, "Requests from other web pages are refused.\n") unless origin_ok?(req)
        return req.respond(200, "", TEXT) || true unless json?(req)
        unless req.header("X-Orvane-Token") == @token
          return deny(req, 403, "This needs the header X-Orvane-Token: the Web API token " \
                                "is in the game's log (\"Web API token: ...\").\n")
        end
        return act(req, path, query)
      end
      return false unless req.method.upcase == "GET" || req.method.upcase == "HEAD"
      get req, path, query
    end

    PAGES = ["/", "/vantor/", "/vantor/log/", "/vantor/eval/", "/vantor/control_panel/",
             "/vantor/code/", "/vantor/code/edit/", "/vantor/changes/", "/vantor/lsp/pulse/",
             "/vantor/autocomplete/", "/vantor/lsp/completion/"].freeze

    def route? path
      ACTIONS.include?(path) || PAGES.include?(path) || STATIC.key?(path) || path.end_with?(".rb")
    end

    # Names that complete the last word of the text: constants, globals,
    # methods of the game and the runtime. Never evaluates the text.
    def completions text
      word = ""
      text.to_s.reverse.each_char do |c|
        break unless Console::Prompt::WORD.include?(c)
        word = c + word
      end
      return [] if word.empty?
      names = if word.start_with? "$"
                global_variables.map(&:to_s)
              elsif word[0] >= "A" && word[0] <= "Z"
                Object.constants.map(&:to_s)
              else
                ($top_level ? $top_level.methods.map(&:to_s) : []) + @runtime.methods.map(&:to_s)
              end
      names.select { |n| n.start_with? word }.uniq.sort.first(100)
    end

    def complete req, path, query
      text = req.method.upcase == "POST" ? req.body.to_s : query_param(query, "text").to_s
      if path == "/vantor/lsp/completion/"
        parsed = @runtime.ffi_misc.parse_json(text)
        text = parsed["text"].to_s if parsed.is_a?(Hash)
        items = completions(text).map { |n| "\"#{n}\"" } # identifiers: nothing to escape
        req.respond 200, "[#{items.join(",")}]", { "Content-Type" => "application/json" }
      else
        req.respond 200, completions(text).join("\n"), TEXT
      end
      true
    end

    def deny req, code, text
      req.respond code, text, TEXT
      true
    end

    # The Host names this machine: localhost, [::1] or a literal loopback
    # address 127.x.y.z, each with an optional port. Any other name, even one
    # that starts with "127." (127.0.0.1.example.com), may be a page's own
    # domain pointed at this machine, whose scripts would then be same-origin
    # with the server.
    def host_ok? req
      return true if @runtime.__cvar_true__("webserver.remote_clients")
      Api.loopback_host? req.header("Host").to_s.downcase
    end

    def self.loopback_host? host
      name, port = if host.start_with?("[")
                     close = host.index("]")
                     return false unless close
                     rest = host[(close + 1)..-1]
                     return false unless rest.empty? || rest.start_with?(":")
                     [host[0..close], rest.empty? ? nil : rest[1..-1]]
                   else
                     parts = host.split(":", -1)
                     return false if parts.length > 2
                     [parts[0], parts[1]]
                   end
      return false unless port.nil? || (port.length.between?(1, 5) && port.each_char.all? { |c| c >= "0" && c <= "9" })
      return true if name == "localhost" || name == "[::1]"
      quads = name.to_s.split(".", -1)
      quads.length == 4 && quads[0] == "127" && quads.all? do |q|
        q.length.between?(1, 3) && q.each_char.all? { |c| c >= "0" && c <= "9" } && q.to_i <= 255
      end
    end

    def origin_ok? req
      origin = req.header("Origin")
      origin.nil? || origin == "http://#{req.header('Host')}"
    end

    def json? req
      req.header("Content-Type").to_s.split(";").first.to_s.strip.downcase == "application/json"
    end

    def json_field req, name
      parsed = @runtime.ffi_misc.parse_json(req.body.to_s)
      parsed.is_a?(Hash) ? parsed[name] : nil
    end

    # A relative ".rb" path without "..", a leading "/" or NUL; else nil.
    def self.safe_source path
      path = percent_decode(path.to_s)
      return nil if path.empty? || path.start_with?("/") || path.include?("\0") ||
                    path.include?("\\") || !path.end_with?(".rb")
      return nil if path.split("/").any? { |part| part == ".." || part.empty? }
      path
    end

    def self.percent_decode text
      out = ""
      i = 0
      while i < text.length
        c = text[i]
        if c == "%" && i + 2 <= text.length - 1 && "0123456789abcdefABCDEF".include?(text[i + 1]) &&
              "0123456789abcdefABCDEF".include?(text[i + 2])
          out << text[i + 1, 2].to_i(16).chr
          i += 2
        elsif c == "+"
          out << " "
        else
          out << c
        end
        i += 1
      end
      out
    end

    def query_param query, name
      pair = (query || "").split("&").find { |p| p.split("=", 2)[0] == name }
      pair ? Api.percent_decode(pair.split("=", 2)[1].to_s) : nil
    end

    def act req, path, query
      case path
      when "/vantor/eval/"
        code = json_field(req, "code").to_s
        result = begin
                   Object.new.instance_eval { Kernel.eval code }.inspect
                 rescue SystemExit => e
                   raise e
                 rescue Exception => e
                   "#{e.class}: #{e.message}"
                 end
        req.respond 200, result.to_s, TEXT
      when "/vantor/code/update/"
        file = Api.safe_source(query_param(query, "file"))
        return deny(req, 400, "The file must be a relative .rb path.\n") unless file
        code = json_field(req, "code")
        return deny(req, 400, "The body needs a \"code\" text.\n") unless code.is_a?(String)
        ok = @runtime.ffi_file.write file, code
        req.respond ok ? 200 : 500, editor_page(file, code), HTML
      when "/vantor/log/"
        @runtime.log_info req.body.to_s
        req.respond 200, "ok", TEXT
      else
        control_action path
        req.respond 200, control_panel, HTML
      end
      true
    end

    def control_action path
      r = @runtime
      case path
      when "/vantor/reset/" then r.reset
      when "/vantor/show_console/" then r.show_console
      when "/vantor/record/"
        r.recording.start_recording 100 if r.recording.respond_to? :start_recording
      when "/vantor/record_stop/"
        r.recording.stop_recording "replay.txt" if r.recording.respond_to? :stop_recording
      when "/vantor/replay/"
        r.recording.start_replay "replay.txt" if r.recording.respond_to? :start_replay
      end
    end

    def get req, path, query
      case path
      when "/", "/vantor/" then req.respond 200, index_page, HTML
      when "/vantor/log/"
        text = @runtime.ffi_file.read "logs/#{@runtime.ffi_misc.cvar_get('game_metadata.gameid')}.log"
        # The log holds the token: a page that may read this route must not
        # learn it from here.
        req.respond 200, text.to_s.gsub(@token, "(hidden)"), TEXT
      when "/vantor/eval/" then req.respond 200, eval_page, HTML
      when "/vantor/control_panel/" then req.respond 200, control_panel, HTML
      when "/vantor/code/" then req.respond 200, code_list, HTML
      when "/vantor/code/edit/"
        file = Api.safe_source(query_param(query, "file"))
        return deny(req, 400, "The file must be a relative .rb path.\n") unless file
        req.respond 200, editor_page(file, @runtime.ffi_file.read(file).to_s), HTML
      when "/vantor/changes/"
        return serve_file(req, "#{Backup.dir}/src_backup_changes.txt", TEXT)
      when "/vantor/lsp/pulse/" then req.respond 200, "ok", TEXT
      else
        if path.end_with?(".rb")
          name = path.start_with?("/vantor/") ? path[8..-1] : path[1..-1]
          relative = Api.safe_source(name.to_s)
          return deny(req, 400, "Not a source path.\n") unless relative
          return serve_file(req, "tmp/src_backup/#{relative}", TEXT)
        end
        file = STATIC[path]
        return false unless file
        # This game's backups (the latest copies named in the changes file
        # carry the game's folder, and the .rb route above serves them).
        file = "#{Backup.dir}/#{file[Backup::ROOT.length + 1..-1]}" if file.start_with?("#{Backup::ROOT}/")
        return serve_file(req, file, nil, CACHED.include?(path))
      end
      true
    end

    def serve_file req, file, headers, cache = false
      text = cache ? (@cache[file] ||= @runtime.ffi_file.read(file)) : @runtime.ffi_file.read(file)
      return deny(req, 404, "not found: #{req.uri}") if text.nil?
      req.respond 200, text, headers
      true
    end

    # ---- pages (fetch sends the token as a header) ------------------------------
    # Served to this machine only, a page holds the token. When other machines
    # may ask (webserver.remote_clients), every peer on the network could read
    # it there: the page then asks for it once (the engine prints it on its
    # standard output and in the console) and keeps it for the tab.

    def page title, body
      remote = @runtime.__cvar_true__("webserver.remote_clients")
      token = remote ? "sessionStorage.getItem('orvToken') || " \
                       "(() => { const t = prompt('Web API token (printed by the game as " \
                       "\"Web API token: ...\")') || ''; sessionStorage.setItem('orvToken', t); " \
                       "return t; })()" : "\"#{@token}\""
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>#{Api.escape title}</title>" \
      "<style>body{font-family:monospace;background:#111;color:#ddd}a{color:#5eaaf8}" \
      "textarea,input{background:#222;color:#eee;width:90%}</style></head><body>\n" \
      "<h1>#{Api.escape title}</h1>\n#{body}\n<script>\nconst ORV_TOKEN = #{token};\n" \
      "function orvPost(path, data) {\n" \
      "  return fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json', " \
      "'X-Orvane-Token': ORV_TOKEN}, body: JSON.stringify(data)}).then(r => r.text());\n}\n" \
      "</script></body></html>\n"
    end

    def index_page
      page "Orvane", "<ul><li><a href=\"/vantor/eval/\">Evaluate Ruby</a></li>" \
                     "<li><a href=\"/vantor/log/\">The log</a></li>" \
                     "<li><a href=\"/vantor/control_panel/\">Control panel</a></li>" \
                     "<li><a href=\"/vantor/code/\">Source files</a></li></ul>"
    end

    def eval_page
      page "Evaluate Ruby",
           "<form id=\"f\" onsubmit=\"orvPost('/vantor/eval/', {code: document.getElementById('code').value})" \
           ".then(t => document.getElementById('result').textContent = t); return false;\">" \
           "<input id=\"code\" name=\"code\" autofocus> <button>Run</button></form>" \
           "<pre id=\"result\"></pre>"
    end

    def control_panel
      buttons = [["reset", "Reset the game"], ["show_console", "Show the console"],
                 ["record", "Record"], ["record_stop", "Stop recording"], ["replay", "Replay"]]
      page "Control panel", buttons.map { |id, label|
        "<button onclick=\"orvPost('/vantor/#{id}/', {})\">#{Api.escape label}</button>"
      }.join(" ")
    end

    def code_list
      files = (@runtime.required_files || []).select { |f| f.end_with?(".rb") }.uniq.sort
      page "Source files", "<ul>" + files.map { |f|
        "<li><a href=\"/vantor/code/edit/?file=#{Api.escape f}\">#{Api.escape f}</a></li>"
      }.join + "</ul>"
    end

    def editor_page file, code
      page "Editing #{file}",
           "<textarea id=\"code\" rows=\"30\">#{Api.escape code}</textarea><br>" \
           "<button onclick=\"orvPost('/vantor/code/update/?file=#{Api.escape file}', " \
           "{code: document.getElementById('code').value})\">Save</button>"
    end
  end
end
