#!/usr/bin/env bash
# Sets up the 32-bit ARM (armhf) cross build: Debian's cross toolchain, the
# user-mode emulator and the engine's dependencies for armhf, installed beside
# the amd64 ones through multiarch. mruby's two packages cannot be co-installed
# with their amd64 twins, so they are unpacked into build/armhf-deps instead.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/armhf-deps"

host_packages=(g++-arm-linux-gnueabihf qemu-user-static dpkg-dev)
armhf_packages=(
  libsdl2-dev libopenal-dev libstb-dev liblodepng-dev libcjson-dev zlib1g-dev
  libmpg123-dev libexpat1-dev libgtest-dev libphysfs1 libcurl4
  libcurl4-openssl-dev
)
unpacked_packages=(libmruby-dev mruby)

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

# The unpacked packages must match the installed amd64 mruby (the headers are
# shared), so the stamp records the versions they were unpacked at.
want_stamp=$(dpkg-query -W -f='${Version}\n' "${unpacked_packages[@]}" 2>/dev/null | tr '\n' ' ')
have_stamp=$(cat "$deps/.versions" 2>/dev/null || true)

if [ ${#missing[@]} -eq 0 ] && [ "$want_stamp" = "$have_stamp" ] &&
   [ -x "$deps/usr/bin/mrbc" ] && [ -f "$deps/usr/lib/libmruby.a" ]; then
  exit 0
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup-armhf: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  # Both architectures' versions must match: always update right before.
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "setup-armhf: unpacking ${unpacked_packages[*]} (armhf) into $deps"
rm -rf "$deps"
mkdir -p "$deps/.debs"
(
  cd "$deps/.debs"
  for p in "${unpacked_packages[@]}"; do
    version=$(dpkg-query -W -f='${Version}' "$p")
    apt-get download -qq "$p:armhf=$version" 2>/dev/null ||
      { $SUDO apt-get update -qq && apt-get download -qq "$p:armhf=$version"; }
  done
  for deb in ./*.deb; do
    dpkg -x "$deb" "$deps"
  done
)
rm -rf "$deps/.debs"
printf '%s' "$want_stamp" >"$deps/.versions"
