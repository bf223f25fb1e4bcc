#!/usr/bin/env bash
# Sets up the 32-bit ARM (armhf) cross build: Debian's cross toolchain, the
# user-mode emulator and the engine's dependencies for armhf, installed beside
# the amd64 ones through multiarch. The interpreter is cross-compiled by
# scripts/build_mruby.sh. Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

host_packages=(g++-arm-linux-gnueabihf qemu-user-static dpkg-dev)
armhf_packages=(
  libsdl2-dev libopenal-dev libstb-dev liblodepng-dev zlib1g-dev
  libmpg123-dev libexpat1-dev libgtest-dev libphysfs1 libcurl4
  libcurl4-openssl-dev
)

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${host_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
for p in "${armhf_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p:armhf" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p:armhf")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup-armhf: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
# Both architectures' versions must match: always update right before.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
