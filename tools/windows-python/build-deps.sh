#!/usr/bin/env bash
# Builds libffi, sqlite3 and bzip2 (sources from Debian's archive) as static
# libraries for $HOST into $DEPS, for the extension modules that need them.
set -euo pipefail
HOST=${HOST:-x86_64-w64-mingw32}
DEPSRC=${DEPSRC:?}; DEPS=${DEPS:?}; JOBS=${JOBS:-$(nproc)}
CC="$HOST-gcc-win32 ${CRTFLAGS:-}"; AR=$HOST-ar
mkdir -p "$DEPS/lib" "$DEPS/include" "$DEPS/build"
# libffi
rm -rf "$DEPS/build/libffi" && mkdir -p "$DEPS/build/libffi" && cd "$DEPS/build/libffi"
"$DEPSRC"/libffi-3.4.4/configure --host=$HOST --build=x86_64-pc-linux-gnu CC="$CC" --prefix="$DEPS" \
   --disable-shared --enable-static --disable-docs --disable-multi-os-directory > configure.log 2>&1
make -j"$JOBS" > make.log 2>&1 && make install > install.log 2>&1
# sqlite3: generate the amalgamation natively (needs tclsh), then compile it for HOST
rm -rf "$DEPS/build/sqlite" && mkdir -p "$DEPS/build/sqlite" && cd "$DEPS/build/sqlite"
"$DEPSRC"/sqlite3-3.40.1/configure > configure.log 2>&1
make -j"$JOBS" sqlite3.c > make.log 2>&1
$CC -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_DEPRECATED=0 -c sqlite3.c -o sqlite3.o
$AR rcs "$DEPS/lib/libsqlite3.a" sqlite3.o && cp sqlite3.h sqlite3ext.h "$DEPS/include/"
# bzip2
rm -rf "$DEPS/build/bz2" && mkdir -p "$DEPS/build/bz2" && cd "$DEPS/build/bz2"
for f in blocksort bzlib compress crctable decompress huffman randtable; do
  $CC -O2 -D_FILE_OFFSET_BITS=64 -c "$DEPSRC"/bzip2-1.0.8/$f.c -o $f.o; done
$AR rcs "$DEPS/lib/libbz2.a" *.o && cp "$DEPSRC"/bzip2-1.0.8/bzlib.h "$DEPS/include/"
echo "deps done for $HOST"
