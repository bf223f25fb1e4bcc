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
