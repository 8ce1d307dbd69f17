#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a tiny host
# against the installed package, once with pkg-config and once with CMake's
# find_package, and the README's quick-start host with pkg-config.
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

# The README's host quick start: its program, built as it says, prints what it
# shows; and the README shows it, and the module its examples by task call
# (tests/host/guide_test.cpp makes those calls), as they are.
g++ -std=c++20 "$here/quickstart.cpp" -o "$work/quickstart" $(pkg-config --cflags --libs quillmere)
"$work/quickstart" >"$work/quickstart.txt"
python3 - "$here/../../README.md" "$here/quickstart.cpp" "$work/quickstart.txt" "$here/../../demo/python/examples.py" <<'CHECK'
import sys
readme, program, output, examples = (open(p).read() for p in sys.argv[1:])
assert "```python\n" + examples + "```" in readme, "README.md does not show demo/python/examples.py as it is"
declares = [l for l in open(sys.argv[1].replace("README.md", "tools/windows-release/Quillmere.bas")) if l.startswith("Public Declare")]
assert len(declares) == 14 and all(l in readme for l in declares), "README.md does not show Quillmere.bas's Declare lines"
expected = "6 * 7 = 42\nstatistics.mean([1.5, 3.0, 4.5]) = 3\nfailed: KeyError: 'k'\n  File \"<string>\", line 1, in <module>\n"
assert output == expected, "quickstart printed:\n" + output
assert "```cpp\n" + program + "```" in readme, "README.md does not show tests/install/quickstart.cpp as it is"
assert "```\n" + output + "```" in readme, "README.md does not show quickstart's output as it is"
CHECK

cmake -S "$here" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_RPATH="$(dirname "$libdir")" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/installed-host"
