# The Linux CPythons the library is built and tested against besides the
# default one (Debian's, through pkg-config python3-embed). Sourced.
#
# python_prefix VERSION prints the prefix of an installation of CPython
# VERSION (3.10, 3.12, 3.13) with a shared libpython and its python3-embed.pc,
# or nothing when this machine has none. A version whose source Debian's
# archive holds (3.13, from trixie) is built from that source once per machine
# and cached (tools/linux-python): the same interpreter on every machine,
# whatever its image holds, and a newer one than pyenv's 3.13.0, whose own
# test_concurrent_futures hangs. Any other version, or that one when it cannot
# be built, is pyenv's newest VERSION.N if pyenv is there.
# QUILLMERE_PYTHON_<MAJOR>_<MINOR> (e.g. QUILLMERE_PYTHON_3_13) names a
# prefix to use instead.

quillmere_linux_versions=(3.10 3.11 3.12 3.13)

python_prefix() {
  local version=$1 chosen="" candidate override
  override=QUILLMERE_PYTHON_${version/./_}
  if [ -n "${!override:-}" ]; then
    echo "${!override}"
    return
  fi
  chosen=$(built_python_prefix "$version")
  if [ -n "$chosen" ]; then
    echo "$chosen"
    return
  fi
  local root
  root=$(pyenv root 2>/dev/null || true)
  if [ -n "$root" ]; then
    # Final releases only (3.13.0, not 3.13.0rc1 or 3.13t), newest last.
    while read -r candidate; do
      [ -f "$candidate/lib/pkgconfig/python3-embed.pc" ] && [ -e "$candidate/lib/libpython$version.so" ] &&
        chosen=$candidate
    done < <(find "$root/versions" -maxdepth 1 -regex ".*/$version\.[0-9]+" 2>/dev/null | sort -V)
  fi
  echo "$chosen"
}

# built_python_prefix VERSION prints the prefix of CPython VERSION built from
# Debian's source once per machine (tools/linux-python), building it first
# when needed, or nothing for a version whose source is not to be had.
built_python_prefix() {
  local version=$1
  [ "$version" = 3.13 ] || return 0
  local root_dir
  root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  "$root_dir/scripts/install-deps" python >&2
  "$root_dir/tools/linux-python/cached.sh" "$version" || true
}
