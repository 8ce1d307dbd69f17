# Runs Windows programs under Wine, headless, for tests and CI. Source it, then:
#
#   wine_start "$build"          # a prefix of its own in $build/wine, server up
#   wine_run prog.exe args...    # the program's status; output on stdout
#   wine_stop                    # also done on exit
#
# A Windows process gets pipes or /dev/null as its standard handles, never a
# regular file or a terminal (some programs cannot start on one under Wine). The
# server is started and stopped explicitly: one started inside a pipeline would
# inherit the pipe, and the pipeline would never end.

# The 64-bit loader; the `wine` wrapper would look for a 32-bit one first and
# complain that there is none.
wine_loader() {
  local candidate
  for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "wine is not installed" >&2
  return 1
}

# Folders (Linux paths) the loader searches for DLLs, separated by ";" once
# converted; set before wine_run.
WINE_DLL_PATH=${WINE_DLL_PATH:-}

wine_start() {
  local build=$1
  WINE=$(wine_loader) || return 1
  export WINEPREFIX=$(cd "$build" && pwd)/wine
  export WINEDEBUG=-all
  # No Gecko or Mono installer prompts: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX"
  trap wine_stop EXIT
  # wineboot may report a status other than 0 even when the prefix is ready.
  wineboot -i </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

# Runs a Windows program; its standard output and error go to this script's
# standard output through a pipe. Returns the program's exit status.
wine_run() {
  local path="" dir
  for dir in $WINE_DLL_PATH; do
    path="${path:+$path;}Z:${dir//\//\\}"
  done
  WINEPATH=$path "$WINE" "$@" </dev/null 2>&1 | cat
  return "${PIPESTATUS[0]}"
}
