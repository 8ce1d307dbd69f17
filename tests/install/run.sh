#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a tiny host
# against the installed package, once with pkg-config and once with CMake's
# find_package.
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

libdir=$(dirname "$(find "$work/prefix" -name quillmere.pc)")
export PKG_CONFIG_PATH=$libdir
# shellcheck disable=SC2046
g++ -std=c++20 "$here/host.cpp" -o "$work/pkg-config-host" $(pkg-config --cflags --libs quillmere)
"$work/pkg-config-host"

cmake -S "$here" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_RPATH="$(dirname "$libdir")" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/installed-host"
