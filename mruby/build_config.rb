# The interpreter the engine links, built by scripts/build_mruby.sh from
# Debian's mruby source with the patches beside this file.
#
# Every target has the same value layout: no boxing (a value is a 16-byte
# record), 64-bit Integers and full double Floats, so a game computes the same
# numbers on the desktop and on the Pi, and a framework image compiled on the
# build machine runs unchanged on both. The debug hook is compiled in so that
# the engine can stop a runaway tick; it costs one test of a null pointer per
# instruction while no hook is set.
#
# ORV_MRUBY_TARGETS names the targets to build: host (always built; its mrbc
# compiles the framework image for every target), armhf (cross-compiled with
# Debian's arm-linux-gnueabihf toolchain) and asan (host, built with the
# engine's AddressSanitizer and UBSan flags).

targets = (ENV['ORV_MRUBY_TARGETS'] || 'host').split(/[ ,]+/)

# The call depth at which "stack level too deep" is raised. A block called
# through a C iterator costs about 1 KiB of C stack a level on 32-bit ARM
# (more under AddressSanitizer); 5000 levels stay well inside the 8 MiB stack
# of the simulation thread and the main thread.
CALL_LEVEL_MAX = 5000

LAYOUT_DEFINES = %W(MRB_NO_BOXING MRB_INT64 MRB_USE_DEBUG_HOOK MRB_CALL_LEVEL_MAX=#{CALL_LEVEL_MAX})

def orv_gems(conf, bins:)
  # Debian's default set, and the gems the framework and games use beside it.
  conf.gembox 'stdlib'
  conf.gembox 'stdlib-ext'
  conf.gembox 'stdlib-io'
  conf.gembox 'math'
  conf.gembox 'metaprog'
  conf.gem core: 'mruby-enum-chain'
  conf.gem core: 'mruby-error'
  conf.gem core: 'mruby-exit'
  conf.gem core: 'mruby-sleep'
  if bins
    conf.gem core: 'mruby-bin-mrbc'
    conf.gem core: 'mruby-bin-mruby'
  end
end

def orv_flags(conf, extra = [])
  [conf.cc, conf.cxx].each do |cc|
    cc.defines += LAYOUT_DEFINES
    cc.flags << %w(-g -O2 -fPIC) + extra
  end
  conf.linker.flags << extra
end

MRuby::Build.new('host') do |conf|
  conf.toolchain :gcc
  orv_flags(conf)
  orv_gems(conf, bins: true)
end

if targets.include?('asan')
  sanitize = %w(-fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  MRuby::Build.new('asan') do |conf|
    conf.toolchain :gcc
    orv_flags(conf, sanitize)
    # Without a compiler of its own it compiles its Ruby parts with the
    # host's.
    orv_gems(conf, bins: false)
  end
end

if targets.include?('armhf')
  MRuby::CrossBuild.new('armhf') do |conf|
    conf.toolchain :gcc
    conf.cc.command = 'arm-linux-gnueabihf-gcc'
    conf.cxx.command = 'arm-linux-gnueabihf-g++'
    conf.linker.command = 'arm-linux-gnueabihf-gcc'
    conf.archiver.command = 'arm-linux-gnueabihf-ar'
    conf.host_target = 'arm-linux-gnueabihf'
    conf.build_target = 'x86_64-pc-linux-gnu'
    orv_flags(conf)
    orv_gems(conf, bins: false)
  end
end
