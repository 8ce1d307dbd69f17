#!/usr/bin/env bash
# Prints the folder of the Windows CPython PYTHON_VERSION (3.11 or 3.13,
# default 3.11) for ARCH (x86_64 or i686), building it first when this
# machine has none for this kit. It is kept outside the clone, under
# ${XDG_CACHE_HOME:-~/.cache}/quillmere/windows-python/, in a folder named for
# the architecture, the version and a hash of every file of the kit: a change
# to the kit builds a new one, and clones of the project share it. Progress
# goes to standard error, the folder alone to standard output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=${ARCH:-x86_64}
version=${PYTHON_VERSION:-3.11}
case "$version" in
  3.11|3.13) ;;
  *) echo "cached.sh: no Windows CPython $version (3.11 or 3.13)" >&2; exit 2 ;;
esac
cache=${QUILLMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}/windows-python
key=$(cd "$here" && find . -type f ! -name '*.pyc' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum |
  sha256sum | cut -c1-16)
out=$cache/$arch-py${version/./}-$key

mkdir -p "$cache"
exec 9>"$cache/$arch-py${version/./}.lock"
flock 9
if [ ! -f "$out/python${version/./}.dll" ]; then
  # The downloaded source packages are shared by every kit, version and
  # architecture; the scratch space goes once the interpreter is built.
  work=$cache/work-$arch-py${version/./}
  DEBSRC=$cache/debsrc ARCH=$arch PYTHON_VERSION=$version "$here/build.sh" "$out" "$work" >&2
  rm -rf "$work"
fi
echo "$out"
