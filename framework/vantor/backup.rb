# Backups of every source file the hot-loader reloads, in the write
# directory's "tmp/src_backup/<game id>" (games run from one engine folder
# share its write directory): the latest copy of each file, every version by
# day under "archived/", and "src_backup_changes.txt" (with an HTML listing)
# naming the latest copy, its time and the file. Nothing in production.
module Zel
  module Backup
    ROOT = "tmp/src_backup".freeze
    DIR = ROOT
    SAFE = (("a".."z").to_a + ("A".."Z").to_a + ("0".."9").to_a + [".", "-"]).join.freeze
    HEX = "0123456789ABCDEF".freeze
    CSS = "body { font-family: monospace; background: #111; color: #ddd; }\n" \
          "a { color: #5eaaf8; }\ntable { border-collapse: collapse; }\n" \
          "td { padding: 2px 12px; border-bottom: 1px solid #333; }\n".freeze

    # A name for a path that no other path gets: letters, digits, "." and
    # "-" stay, "_" becomes "_u", "/" becomes "_s", any other byte "_" and
    # two upper-case hex digits.
    def self.mangle path
      out = ""
      path.each_char do |c|
        out << if SAFE.include?(c)
                 c
               elsif c == "_"
                 "_u"
               elsif c == "/"
                 "_s"
               else
                 c.bytes.map { |b| "_#{HEX[b >> 4]}#{HEX[b & 15]}" }.join
               end
      end
      out
    end

    # The folder of this game's backups; the game id is set at boot.
    def self.dir
      @dir || ROOT
    end

    def self.game_id= id
      @dir = id.to_s.empty? ? ROOT : "#{ROOT}/#{mangle(id.to_s)}"
    end

    def self.stem file
      file.end_with?(".rb") ? file[0..-4] : file
    end

    def self.latest_name file
      "#{dir}/src_backup_#{mangle(stem(file))}.rb"
    end

    def self.html text
      text.to_s.gsub("&", "&amp;").gsub("<", "&lt;").gsub(">", "&gt;").gsub("\"", "&quot;")
    end

    def self.backup_create(file, ffi_file:, production:)
      return if production
      file = file.to_s
      return if file.include? "src_backup"
      ffi_file.write_root "#{dir}/src_backup.css", CSS
      ffi_file.write_root "#{dir}/src_backup_index.html",
                          "<!DOCTYPE html>\n<html><head><title>Source backups</title>" \
                          "<link rel=\"stylesheet\" href=\"src_backup.css\"></head><body>\n" \
                          "<h1>Source backups</h1>\n<p><a href=\"src_backup_changes.html\">" \
                          "Latest copies</a> &middot; <a href=\"src_backup_changes.txt\">" \
                          "src_backup_changes.txt</a></p>\n</body></html>\n"
      unless @changes_started
        @changes_started = true
        ffi_file.write_root "#{dir}/src_backup_changes.txt", ""
      end
      text = ffi_file.read file
      return if text.nil?
      changes = read_changes ffi_file
      now = Time.now
      seconds = now.to_i
      latest = latest_name file
      ffi_file.write_root latest, text
      ffi_file.write_root archive_name(file, now), text
      changes[file] = [latest, seconds]
      write_changes ffi_file, changes
    end

    # "archived/YYYY-MM-DD/src_backup_<name>_<seconds>.rb"; a second save in
    # the same second gets "-2", "-3" …
    def self.archive_name file, now
      date = format("%04d-%02d-%02d", now.year, now.month, now.day)
      base = "#{dir}/archived/#{date}/src_backup_#{mangle(stem(file))}_#{now.to_i}"
      @archived ||= {}
      count = (@archived[base] || 0) + 1
      @archived[base] = count
      count == 1 ? "#{base}.rb" : "#{base}-#{count}.rb"
    end

    # path → [latest copy, seconds], in file order.
    def self.read_changes ffi_file
      changes = {}
      text = ffi_file.read "#{dir}/src_backup_changes.txt"
      return changes unless text
      text.split("\n").each do |line|
        parts = line.split(", ")
        next if parts.length < 3
        changes[parts[2..-1].join(", ")] = [parts[0], parts[1].to_i]
      end
      changes
    end

    def self.write_changes ffi_file, changes
      lines = changes.map { |file, (latest, seconds)| "#{latest}, #{seconds}, #{file}" }
      ffi_file.write_root "#{dir}/src_backup_changes.txt", lines.join("\n") + "\n"
      rows = changes.map do |file, (latest, seconds)|
        name = latest.split("/").last
        "<tr><td><a href=\"#{html name}\">#{html file}</a></td><td>#{seconds}</td></tr>"
      end
      ffi_file.write_root "#{dir}/src_backup_changes.html",
                          "<!DOCTYPE html>\n<html><head><title>Latest copies</title>" \
                          "<link rel=\"stylesheet\" href=\"src_backup.css\"></head><body>\n" \
                          "<table>\n#{rows.join("\n")}\n</table>\n</body></html>\n"
    end
  end
end
