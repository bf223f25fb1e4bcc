#!/usr/bin/env bash
# Builds the interpreter the engine links: Debian's mruby source package
# (pinned below), with the patches in mruby/patches applied in the order of
# mruby/patches/series, configured by mruby/build_config.rb.
#
#   bash scripts/build_mruby.sh [host] [armhf] [asan]
#
# Each target lands in build/mruby/out/<target>: lib/libmruby.a, the
# generated headers in include/, lib/libmruby.flags.mak (the compiler flags a
# program that includes the headers must use) and for host bin/mrbc. The host target is always built: its mrbc compiles
# the Ruby parts of every target and the engine's framework image. A stamp per
# target records the source, the patches, the configuration and the compiler,
# so a second run with nothing changed only compares stamps. CMake runs this
# at configure time; scripts/setup.sh installs what it needs (ruby, rake,
# bison, dpkg-dev, the armhf cross compiler).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
top="$root/build/mruby"
src="$top/src"
out="$top/out"

package=mruby
version=3.1.0-3
# The .dsc of that version, as published by Debian; dpkg-source checks the
# other two files against the sums inside it.
dsc_sha256=4eb2814ee744bacaeb1de14d2e1d1cfc23451795988616e6b4597e36e7643457
snapshot=https://snapshot.debian.org/archive/debian/20230101T000000Z/pool/main/m/mruby

targets=("$@")
[ ${#targets[@]} -ne 0 ] || targets=(host)
for t in "${targets[@]}"; do
  case "$t" in
    host | armhf | asan) ;;
    *) echo "build-mruby: unknown target '$t' (host, armhf or asan)" >&2; exit 2 ;;
  esac
done

mkdir -p "$top"
# One build at a time: two configures may start this together.
exec 9>"$top/.lock"
flock 9

patches_hash() {
  (cd "$root/mruby/patches" && cat series $(grep -v '^#' series)) | sha256sum | cut -c1-16
}

compiler_of() {
  case "$1" in
    armhf) arm-linux-gnueabihf-gcc --version | head -1 ;;
    *) gcc --version | head -1 ;;
  esac
}

stamp_of() {
  {
    echo "$package $version"
    patches_hash
    sha256sum "$root/mruby/build_config.rb" "$root/scripts/build_mruby.sh" | cut -c1-64
    compiler_of "$1"
  } | sha256sum | cut -c1-64
}

# Taken once, before anything is built, so that what is written at the end
# describes the inputs the build read.
declare -A stamps
fresh=1
for t in "${targets[@]}" host; do
  stamps[$t]=$(stamp_of "$t")
  if [ "$(cat "$out/$t/.orv-stamp" 2>/dev/null || true)" != "${stamps[$t]}" ]; then
    fresh=0
  fi
done
[ "$fresh" = 1 ] && exit 0

# ---- The source: Debian's package, its own patches applied, then ours.
download="$top/download"
fetch_source() {
  rm -rf "$download"
  mkdir -p "$download/lists/partial" "$download/cache/archives/partial"
  # A private apt list for source packages only: the machine's own sources
  # stay as they are, and the index is checked against Debian's keyring.
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main\n' \
    >"$download/sources.list"
  local apt_opts=(-q -o "Dir::Etc::SourceList=$download/sources.list" -o Dir::Etc::SourceParts=-
    -o "Dir::State::Lists=$download/lists" -o "Dir::Cache=$download/cache"
    -o APT::Sandbox::User=root)
  if apt-get "${apt_opts[@]}" update >/dev/null 2>&1 &&
     (cd "$download" && apt-get "${apt_opts[@]}" source --download-only "$package=$version" >/dev/null 2>&1); then
    return 0
  fi
  echo "build-mruby: apt has no $package $version; fetching it from snapshot.debian.org"
  local f
  for f in "${package}_${version}.dsc" "${package}_${version%-*}.orig.tar.gz" "${package}_${version}.debian.tar.xz"; do
    curl -fsSL --retry 3 -o "$download/$f" "$snapshot/$f"
  done
}

src_stamp="$package $version $(patches_hash)"  # also taken before the build
if [ "$(cat "$src/.orv-source" 2>/dev/null || true)" != "$src_stamp" ]; then
  dsc="$download/${package}_${version}.dsc"
  if ! echo "$dsc_sha256  $dsc" | sha256sum -c --status 2>/dev/null; then
    fetch_source
    echo "$dsc_sha256  $dsc" | sha256sum -c --status ||
      { echo "build-mruby: $dsc does not match the pinned checksum" >&2; exit 1; }
  fi
  echo "build-mruby: unpacking $package $version and applying mruby/patches"
  rm -rf "$src" "$out"
  # dpkg-source checks the two archives against the sums in the .dsc (whose
  # own sum is pinned above); it warns that it cannot check the maintainer's
  # signature without Debian's keyring of developers, which is not needed.
  dpkg-source -x "$dsc" "$src" >/dev/null 2>"$top/unpack.log" ||
    { cat "$top/unpack.log" >&2; exit 1; }
  while read -r patch; do
    case "$patch" in '' | '#'*) continue ;; esac
    patch -d "$src" -p1 --quiet --forward <"$root/mruby/patches/$patch"
  done <"$root/mruby/patches/series"
  printf '%s' "$src_stamp" >"$src/.orv-source"
fi

# ---- The build.
started=$(date +%s)
echo "build-mruby: building ${targets[*]} in $out"
jobs=$(nproc 2>/dev/null || echo 2)
products=()
for t in "${targets[@]}" host; do
  products+=("$out/$t/lib/libmruby.flags.mak")
done
(
  cd "$src"
  # mrbc and the test-free build run sanitized programs while building.
  ASAN_OPTIONS=detect_leaks=0 MRUBY_BUILD_DIR="$out" ORV_MRUBY_TARGETS="${targets[*]}" \
    MRUBY_CONFIG="$root/mruby/build_config.rb" rake -j"$jobs" all "${products[@]}" >"$top/build.log" 2>&1
) || { tail -40 "$top/build.log" >&2; echo "build-mruby: the build failed (whole log: $top/build.log)" >&2; exit 1; }
for t in "${targets[@]}" host; do
  [ -f "$out/$t/lib/libmruby.flags.mak" ] || { echo "build-mruby: no $out/$t/lib/libmruby.flags.mak" >&2; exit 1; }
  printf '%s\n' "${stamps[$t]}" >"$out/$t/.orv-stamp"
done
echo "build-mruby: done in $(($(date +%s) - started)) s"
