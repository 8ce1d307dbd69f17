#!/usr/bin/env bash
# Builds a Linux CPython with its shared libpython (and python3-embed.pc) into
# a prefix, from Debian's own source package: 3.13 from trixie's python3.13
# (3.13.5), fetched with `apt-get source` through an apt state of its own
# that knows only trixie as deb-src: the system's package lists and sources
# are never touched. No other download.
#
# usage: build.sh VERSION OUT WORK
#   VERSION  the minor version (3.13)
#   OUT      the finished installation's prefix (must not exist yet)
#   WORK     scratch space (reused between runs)
# env:       JOBS (default nproc), DEBSRC=folder the source packages are kept
#            in (default WORK/debsrc)
#
# tools/linux-python/cached.sh calls this once per machine and kit.
set -euo pipefail
version=${1:?usage: build.sh VERSION OUT WORK}
out=${2:?usage: build.sh VERSION OUT WORK}
work=${3:?usage: build.sh VERSION OUT WORK}
jobs=${JOBS:-$(nproc)}
debsrc=${DEBSRC:-$work/debsrc}
case $version in
  3.13)
    suite=trixie
    orig=python3.13_3.13.5.orig.tar.xz
    orig_sha256=93e583f243454e6e9e4588ca2c2662206ad961659863277afcdb96801647d640
    ;;
  *) echo "build.sh: no source for Python $version is known" >&2; exit 2 ;;
esac
started=$(date +%s)
step() { echo "linux-python ($version): [$(($(date +%s) - started))s] $*"; }

mkdir -p "$work" "$debsrc"
work=$(cd "$work" && pwd)
out=$(mkdir -p "$(dirname "$out")" && cd "$(dirname "$out")" && pwd)/$(basename "$out")

if [ ! -f "$debsrc/$orig" ]; then
  step "source package from $suite"
  apt_state=$work/apt-$suite
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_state/sources.list"
  apt_options=(-o Dir::Etc::SourceList="$apt_state/sources.list" -o Dir::Etc::SourceParts=-
    -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache")
  apt-get "${apt_options[@]}" update >"$work/apt-update.log" 2>&1 || { tail "$work/apt-update.log" >&2; exit 1; }
  (cd "$debsrc" && apt-get "${apt_options[@]}" source --download-only "python$version" >"$work/source.log" 2>&1) ||
    { tail "$work/source.log" >&2; exit 1; }
fi
echo "$orig_sha256  $debsrc/$orig" | sha256sum -c --quiet

step "unpack"
src=$work/src
rm -rf "$src" && mkdir -p "$src"
tar xJf "$debsrc/$orig" -C "$src" --strip-components=1

# The shared libpython finds itself from the installed programs and from
# whatever embeds it through the rpath; no optimisation by profile, which
# would triple the time for nothing the tests look at.
step "configure"
(cd "$src" && ./configure --prefix="$out" --enable-shared LDFLAGS="-Wl,-rpath,$out/lib" \
  >"$work/configure.log" 2>&1) || { tail -20 "$work/configure.log" >&2; exit 1; }
step "make -j$jobs"
(cd "$src" && make -j"$jobs" >"$work/make.log" 2>&1) || { tail -30 "$work/make.log" >&2; exit 1; }
# Installed into a staging root first and moved into place whole, so that a
# prefix that exists is one that is complete.
step "install"
rm -rf "$work/staging"
(cd "$src" && make install DESTDIR="$work/staging" >"$work/install.log" 2>&1) || { tail -20 "$work/install.log" >&2; exit 1; }
mv "$work/staging$out" "$out"
rm -rf "$work/staging"
"$out/bin/python$version" -c 'import ctypes, _decimal, zlib, bz2, lzma, sqlite3, ssl' ||
  { echo "build.sh: the built Python lacks a standard module the tests use" >&2; exit 1; }
step "done: $out"
