#!/usr/bin/env bash
# Prints the folder of the Windows CPython for ARCH (x86_64 or i686), building
# it first when this machine has none for this kit. It is kept outside the
# clone, under ${XDG_CACHE_HOME:-~/.cache}/quillmere/windows-python/, in a
# folder named for the architecture and a hash of every file of the kit: a
# change to the kit builds a new one, and clones of the project share it.
# Progress goes to standard error, the folder alone to standard output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=${ARCH:-x86_64}
cache=${QUILLMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}/windows-python
key=$(cd "$here" && find . -type f ! -name '*.pyc' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum |
  sha256sum | cut -c1-16)
out=$cache/$arch-$key

mkdir -p "$cache"
exec 9>"$cache/$arch.lock"
flock 9
if [ ! -f "$out/python311.dll" ]; then
  # The downloaded source packages are shared by every kit and architecture;
  # the scratch space goes once the interpreter is built.
  DEBSRC=$cache/debsrc ARCH=$arch "$here/build.sh" "$out" "$cache/work-$arch" >&2
  rm -rf "$cache/work-$arch"
fi
echo "$out"
