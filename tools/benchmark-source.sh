#!/usr/bin/env bash
# Prints the folder of Google Benchmark's sources for the Windows build of the
# benchmarks: Debian's source package of the libbenchmark-dev that the Linux
# build uses (bookworm's 1.7.1), fetched once with `apt-get source` through an
# apt state of its own (the system's sources and package lists are never
# touched) and kept under ${XDG_CACHE_HOME:-~/.cache}/quillmere/benchmark/,
# which clones of the project share. Progress goes to standard error, the
# folder alone to standard output.
set -euo pipefail
release=1.7.1
orig=benchmark_$release.orig.tar.gz
sha256=6430e4092653380d9dc4ccb45a1e2dc9259d581f4866dc0759713126056bc1d7
cache=${QUILLMERE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere}/benchmark
out=$cache/benchmark-$release

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$out/CMakeLists.txt" ]; then
  state=$cache/apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts" "$cache/debsrc"
  # The machine's own Debian suites, as deb-src.
  sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources | awk -v RS= '!/security/' ORS='\n\n' |
    sed 's/^Types: deb$/Types: deb-src/' >"$state/parts/debian-src.sources"
  grep -q '^Types: deb-src' "$state/parts/debian-src.sources"
  options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$state/parts"
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache")
  if [ ! -f "$cache/debsrc/$orig" ]; then
    echo "benchmark-source: fetching Debian's source package benchmark $release" >&2
    apt-get "${options[@]}" update >"$cache/update.log" 2>&1 || { tail "$cache/update.log" >&2; exit 1; }
    (cd "$cache/debsrc" && apt-get "${options[@]}" source --download-only "benchmark=$release-1") \
      >"$cache/source.log" 2>&1 || { tail "$cache/source.log" >&2; exit 1; }
  fi
  echo "$sha256  $cache/debsrc/$orig" | sha256sum -c --quiet >&2
  rm -rf "$out.partial" && mkdir -p "$out.partial"
  tar xzf "$cache/debsrc/$orig" -C "$out.partial" --strip-components=1
  mv "$out.partial" "$out"
fi
echo "$out"
