# Cross build for 32-bit ARM, hard-float (Debian's armhf: ARMv7, so a Pi 2 or
# later), with Debian's cross toolchain against the armhf packages installed
# beside the host's through multiarch (scripts/setup_armhf.sh sets them up).
# Programs built here run on this machine through the user-mode emulator,
# which CMake puts in front of every target it runs (tests, test discovery).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "")

# The Pi 2 is the oldest board Debian's armhf runs on.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -cpu cortex-a7)

# mruby's library and compiler cannot be installed beside the host's: they
# are unpacked here, and the framework image is compiled by the target's own
# compiler (a host-compiled image holds 64-bit integer and float literals the
# 32-bit interpreter cannot read back faithfully).
get_filename_component(ORV_TARGET_DEPS_DEFAULT
  "${CMAKE_CURRENT_LIST_DIR}/../build/armhf-deps" ABSOLUTE)
set(ORV_TARGET_DEPS "${ORV_TARGET_DEPS_DEFAULT}" CACHE PATH
  "Folder holding the target's unpacked mruby packages")
