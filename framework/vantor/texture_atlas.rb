# HD sprite variants: a sprite "hero.png" may come with companions
# "hero@200.png", "hero@400.png" ... (one per texture tier, in the same folder
# with the same extension). The engine asks once at start-up for the table of
# them and draws, at each texture tier, the file chosen for it.
module Zel
  module TextureAtlas
    TIERS = [100, 125, 150, 175, 200, 250, 300, 400].freeze
    # A tier without its own file takes the choice of another.
    FALLBACK = { 125 => 100, 150 => 100, 175 => 150, 200 => 100, 250 => 125, 300 => 150,
                 400 => 200 }.freeze
    DEPTH_LIMIT = 32

    class << self
      # The sprites directory: "sprites" for an empty, "." or "./" name or one
      # holding "..", without one leading and one trailing "/".
      def normalise_directory dir
        dir = dir.to_s.strip
        dir = "sprites" if dir.empty? || dir == "." || dir == "./" || dir.include?("..")
        dir = dir[1..-1] if dir.start_with? "/"
        dir = dir[0..-2] if dir.end_with? "/"
        dir
      end

      # Key: the full path of each sprite with companions; value: the file
      # and its tier for every texture tier.
      def get_texture_atlas dir, ffi_file:, cli_arguments: {}
        dir = normalise_directory dir
        debug = cli_arguments && cli_arguments.key?(:debug_texture_atlases)
        if debug
          __puts__ "* DETERMINING TEXTURE ATLASES - Begin: #{Time.now}"
          __puts__ "* DETERMINING TEXTURE ATLASES - Search Directory: #{dir}"
        end
        files = []
        collect ffi_file, dir, files, 0
        table = build_table(dir, files.map { |f| entry dir, f })
        __puts__ "* DETERMINING TEXTURE ATLASES - End: #{Time.now}" if debug
        table
      end

      # Every file below dir (names starting with "." are left out).
      def collect ffi_file, dir, files, depth
        return if depth > DEPTH_LIMIT
        names = ffi_file.list(dir) || []
        names.each do |name|
          next if name.start_with? "."
          path = "#{dir}/#{name}"
          stat = ffi_file.stat(path)
          if stat && (stat[:file_type] || stat[:type]).to_s == "directory"
            collect ffi_file, path, files, depth + 1
          else
            files << path
          end
        end
      end

      def entry dir, full_path
        slash = full_path.rindex("/")
        dirname = slash ? full_path[0, slash] : ""
        file_name = slash ? full_path[slash + 1..-1] : full_path
        parts = file_name.split(".", -1)
        if parts.length == 1
          basename = parts[0]
          extension = nil
        elsif parts.length == 2
          if parts[0].empty?
            basename = ".#{parts[1]}"
            extension = nil
          else
            basename = parts[0]
            extension = parts[1]
          end
        else
          basename = parts[0..-2].join(".")
          extension = parts[-1]
        end
        at = basename.split("@", -1)
        integer_tier = false
        if at.length == 1
          atlas_basename = basename
          tier = 100
        elsif at.length == 2
          atlas_basename = at[0]
          digits = at[1]
          integer_tier = !digits.empty? && digits.each_char.all? { |c| c >= "0" && c <= "9" }
          tier = integer_tier ? digits.to_i : 100
        else
          atlas_basename = nil
          tier = nil
        end
        prefix = "#{dir}/"
        relative = full_path.start_with?(prefix) ? full_path[prefix.length..-1] : full_path
        relative = relative[1..-1] if relative.start_with? "/"
        { path: relative, full_path: full_path, dirname: dirname, basename: basename,
          atlas_basename: atlas_basename, atlas_scale_enum: tier, extension: extension,
          integer_tier: integer_tier }
      end

      # One pass over the entries: a group per folder, base name and
      # extension; each tier-100 file of a group with companions gets a key,
      # and its own file is its tier-100 texture.
      def build_table dir, entries
        groups = {}
        entries.each do |e|
          next unless e[:atlas_basename]
          (groups[[e[:dirname], e[:atlas_basename], e[:extension]]] ||= []) << e
        end
        table = {}
        groups.each_value do |group|
          companions = {}
          group.each do |e|
            next unless e[:integer_tier] && e[:atlas_scale_enum] != 100
            companions[e[:atlas_scale_enum]] ||= e
          end
          next if companions.empty?
          group.each do |e|
            next unless e[:atlas_scale_enum] == 100 && !e[:integer_tier]
            table["#{dir}/#{e[:path]}"] = levels dir, e, companions
          end
        end
        table
      end

      def levels dir, own, companions
        chosen = {}
        TIERS.each do |tier|
          chosen[tier] = if tier == 100
                           own
                         else
                           companions[tier] || chosen[FALLBACK[tier]]
                         end
        end
        result = {}
        TIERS.each do |tier|
          e = chosen[tier]
          result["texture_#{tier}".to_sym] = "#{dir}/#{e[:path]}"
          result["texture_#{tier}_scale_enum".to_sym] = e[:atlas_scale_enum]
        end
        result
      end
    end
  end

  class Runtime
    def get_texture_atlas sprites_directory
      TextureAtlas.get_texture_atlas sprites_directory, ffi_file: @ffi_file, cli_arguments: argv_switches
    end
  end
end
