#!/usr/bin/env bash
# Prints the prefix of a Linux CPython VERSION (3.13) with its shared
# libpython, building it first when this machine has none for this kit. It is
# kept outside the clone, under ${XDG_CACHE_HOME:-~/.cache}/quillmere/linux-python/,
# in a folder named for the version and a hash of every file of the kit: a
# change to the kit builds a new one, and clones of the project share it.
# Progress goes to standard error, the prefix alone to standard output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=${1:?usage: cached.sh VERSION}
cache=${QUILLMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}/linux-python
key=$(cd "$here" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
out=$cache/$version-$key

mkdir -p "$cache"
exec 9>"$cache/$version.lock"
flock 9
if [ ! -f "$out/lib/pkgconfig/python3-embed.pc" ]; then
  rm -rf "$out"
  DEBSRC=$cache/debsrc "$here/build.sh" "$version" "$out" "$cache/work-$version" >&2
  rm -rf "$cache/work-$version"
fi
echo "$out"
