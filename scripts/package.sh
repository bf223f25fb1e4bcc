#!/usr/bin/env bash
# Builds a Debian package of the engine for amd64 or armhf (a Raspberry Pi 2 or
# later on Raspberry Pi OS / Debian 12 "bookworm"):
#
#   bash scripts/package.sh [amd64|armhf] [--build-dir DIR] [--out DIR]
#
# Without --build-dir it sets up the machine and makes a Release build in
# build/package-<arch>; with it, it packages the engine already built there.
# The package goes to --out (default build/packages) as orvane_<version>_<arch>.deb.
#
# Installed, the engine and its data files live in /usr/lib/orvane and the
# launcher /usr/bin/orvane runs them. A game in development writes its logs and
# files beside the engine, so the launcher keeps a per-user copy of the engine
# folder (under ${XDG_DATA_HOME:-~/.local/share}/orvane) and runs that copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

arch=${1:-$(dpkg --print-architecture)}
[ $# -gt 0 ] && shift
build_dir=
out_dir="$root/build/packages"
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out_dir=$2; shift 2 ;;
    *) echo "package: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

case "$arch" in
  amd64) triplet=x86_64-linux-gnu; toolchain=; strip=strip ;;
  armhf) triplet=arm-linux-gnueabihf; toolchain=cmake/armhf-toolchain.cmake
         strip=arm-linux-gnueabihf-strip ;;
  *) echo "package: architecture '$arch' is not one of amd64, armhf" >&2; exit 2 ;;
esac

if [ -z "$build_dir" ]; then
  if [ "$arch" = armhf ]; then
    bash scripts/setup.sh
  else
    ORV_ARMHF=0 bash scripts/setup.sh
  fi
  build_dir="$root/build/package-$arch"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE=$toolchain} >/dev/null
  cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target orvane
fi
engine="$build_dir/engine/process/orvane"
[ -x "$engine" ] || { echo "package: $engine is not built" >&2; exit 1; }

version=$(sed -n 's/^project(orvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/orvane"
lib="$pkg/usr/lib/orvane"
mkdir -p "$lib" "$pkg/usr/bin" "$pkg/DEBIAN" "$pkg/usr/share/doc/orvane"

install -m 0755 "$engine" "$lib/orvane"
"$strip" --strip-unneeded "$lib/orvane"
for f in engine/data/*; do
  install -m 0644 "$f" "$lib/"
done
{
  printf 'Orvane, a runtime for 2D games written in Ruby.\n\n'
  printf 'font.ttf is DejaVu Sans, under this license:\n\n'
  cat engine/data/FONT-LICENSE.txt
} >"$pkg/usr/share/doc/orvane/copyright"
chmod 0644 "$pkg/usr/share/doc/orvane/copyright"

cat >"$pkg/usr/bin/orvane" <<'LAUNCHER'
#!/bin/sh
# Runs the engine on a game: orvane [path/to/game] [switches]
# The engine writes a game's logs beside itself while the game is developed,
# so it runs from a per-user copy of its folder, refreshed when the installed
# engine changes. ORV_EMULATOR, when set, names a program (with its switches)
# that runs the engine: a debugger, or an emulator on another architecture.
set -eu
here=$(dirname "$(readlink -f "$0")")
engine_dir=$(readlink -f "$here/../lib/orvane")
copy="${XDG_DATA_HOME:-$HOME/.local/share}/orvane/engine"
if ! cmp -s "$engine_dir/orvane" "$copy/orvane" 2>/dev/null; then
  mkdir -p "$copy"
  cp -p "$engine_dir"/* "$copy/"
fi
if [ $# -gt 0 ] && [ -d "$1" ]; then
  game=$(readlink -f "$1")
  shift
  set -- "$game" "$@"
fi
exec ${ORV_EMULATOR:-} "$copy/orvane" "$@"
LAUNCHER
chmod 0755 "$pkg/usr/bin/orvane"

# The libraries the engine links, as the target's Debian packages name them;
# libcurl is opened at run time, so it is named by hand.
mkdir -p "$stage/debian"
printf 'Source: orvane\n\nPackage: orvane\nArchitecture: %s\n' "$arch" >"$stage/debian/control"
depends=$(cd "$stage" && DEB_HOST_ARCH=$arch DEB_HOST_MULTIARCH=$triplet \
  dpkg-shlibdeps -O -e"orvane/usr/lib/orvane/orvane" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -ks "$pkg/usr" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: orvane
Version: $version
Architecture: $arch
Maintainer: Orvane developers <dev@orvane.invalid>
Installed-Size: $size
Depends: $depends, libcurl4
Section: games
Priority: optional
Description: runtime for 2D games written in Ruby
 One executable that embeds mruby, runs a game's tick sixty times a second and
 draws what it outputs with SDL2. Run "orvane path/to/game".
CONTROL

mkdir -p "$out_dir"
deb="$out_dir/orvane_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$pkg" "$deb" >/dev/null
echo "$deb"
