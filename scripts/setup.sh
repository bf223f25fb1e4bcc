#!/usr/bin/env bash
# Installs every Debian package the engine, its tests and its benchmarks need,
# then sets up the 32-bit ARM cross build (scripts/setup_armhf.sh) unless
# ORV_ARMHF=0. Idempotent: when everything is present it only runs dpkg-query.
# The interpreter is not among them: scripts/build_mruby.sh builds it from
# Debian's source package with ruby, rake, bison and dpkg-dev, when CMake
# configures a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libphysfs-dev libopenal-dev libstb-dev
  liblodepng-dev zlib1g-dev libmpg123-dev libexpat1-dev
  libcurl4-openssl-dev libcurl4 libgtest-dev googletest
  ruby rake bison dpkg-dev
  xvfb xauth xdotool fonts-dejavu-core zip unzip curl python3
  libopenal1 imagemagick sox lame openssl chromium gnuplot-nox clang-format apitrace
)

# A package counts as present when it is installed for this machine's own
# architecture (or for all): the armhf cross build installs armhf twins of
# several of them beside these.
native=$(dpkg --print-architecture)
installed=$(dpkg-query -W -f='${Package} ${Status} ${Architecture}\n' "${packages[@]}" 2>/dev/null |
  awk -v a="$native" '$2 == "install" && $4 == "installed" && ($5 == a || $5 == "all") { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
  else
    SUDO=
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${ORV_ARMHF:-1}" != "0" ]; then
  bash "$root/scripts/setup_armhf.sh"
fi
