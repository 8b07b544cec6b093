#!/usr/bin/env bash
# An embedder's view of an installed Tonvek: `cmake --install` into a fresh folder puts there the
# programs, the libraries (the shared one with its soname, exporting only the C interface), the
# header, the pkg-config file, the CMake package and the man pages; the examples, C programs,
# build against it with pkg-config and with find_package, each against the shared and the static
# library, and each build renders the bundled song to the same frames as tonvek-render.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libtonvek.so -print -quit)")
[ -n "$libdir" ] || fail "no libtonvek.so installed"
for f in bin/tonvek bin/tonvek-render include/tonvek/tonvek.h share/man/man1/tonvek.1 share/man/man1/tonvek-render.1 \
         share/man/man3/tonvek.3; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for f in libtonvek.a pkgconfig/tonvek.pc cmake/Tonvek/TonvekConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "$f is not installed"
done
readelf -d "$libdir/libtonvek.so" | grep -q 'SONAME.*\[libtonvek\.so\.2\]' || fail "libtonvek.so has no soname libtonvek.so.2"
exported=$(nm -D --defined-only "$libdir/libtonvek.so" | awk '{print $3}' | grep -v '^tonvek_' || true)
[ -z "$exported" ] || fail "the shared library exports more than its C interface: $(echo "$exported" | head -5)"

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Wextra -Werror "$source/examples/render_raw.c" $(pkg-config --cflags --libs tonvek) -o "$work/shared_by_pkg_config"
cc -Wall -Wextra -Werror "$source/examples/render_raw.c" $(pkg-config --cflags tonvek) \
  "$libdir/libtonvek.a" $(pkg-config --libs-only-l --static tonvek | sed 's/-ltonvek//') -o "$work/static_by_pkg_config"
cmake -S "$source/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DTONVEK_WERROR=ON >/dev/null
cmake --build "$work/example" >"$work/example.log" 2>&1 || fail "the example does not build: $(tail -20 "$work/example.log")"

song=$source/data/testmod.uni
unset ULTRASND TONVEK_GUS_PORT TONVEK_GUS_DRAM
"$build/tonvek-render" "$song" "$work/expected.wav"
tail -c +45 "$work/expected.wav" > "$work/expected.raw"
[ "$(stat -c %s "$work/expected.raw")" -gt 1000000 ] || fail "tonvek-render wrote too little"
LD_LIBRARY_PATH=$libdir "$work/shared_by_pkg_config" "$song" "$work/shared.raw" 2>/dev/null
"$work/static_by_pkg_config" "$song" "$work/static.raw" 2>/dev/null
"$work/example/render_raw" "$song" "$work/cmake.raw" 2>"$work/cmake.err"
grep -q 'testmod.uni: "Glass Harbour" (UNI, 8 channels) at 44100 Hz' "$work/cmake.err" || fail "$(cat "$work/cmake.err")"
if readelf -d "$work/example/render_raw_static" | grep -q 'NEEDED.*libtonvek'; then
  fail "render_raw_static, linked with Tonvek::tonvek_static, needs libtonvek.so"
fi
"$work/example/render_raw_static" "$song" "$work/cmake_static.raw" 2>/dev/null
for build_kind in shared static cmake cmake_static; do
  cmp "$work/expected.raw" "$work/$build_kind.raw" || fail "the $build_kind example's frames differ from tonvek-render's"
done
# At another rate too.
"$build/tonvek-render" --rate 48000 "$song" "$work/expected48.wav"
tail -c +45 "$work/expected48.wav" > "$work/expected48.raw"
"$work/example/render_raw" "$song" "$work/cmake48.raw" 48000 2>/dev/null
cmp "$work/expected48.raw" "$work/cmake48.raw" || fail "at 48000 Hz the example's frames differ from tonvek-render's"
# A song that does not open: the message names it and says why.
if "$work/example/render_raw" "$work/missing.uni" "$work/x.raw" 2>"$work/missing.err"; then fail "a missing song was rendered"; fi
grep -qx "render_raw: $work/missing.uni: No such file or directory" "$work/missing.err" || fail "$(cat "$work/missing.err")"
# The names, the message and the channels' levels, from the other example.
cc -Wall -Wextra -Werror "$source/examples/song_info.c" $(pkg-config --cflags --libs tonvek) -o "$work/song_info"
LD_LIBRARY_PATH=$libdir "$work/song_info" "$song" 2 > "$work/info.txt"
grep -qx 'message: An original song for Tonvek, synthesized by tonvek-songgen.' "$work/info.txt" || fail "$(head "$work/info.txt")"
grep -qx '  sample 2: snare' "$work/info.txt" || fail "song_info names no snare: $(head -8 "$work/info.txt")"
grep -q '^ *8 s: *-[0-9.]* *muted ' "$work/info.txt" || fail "song_info shows no levels: $(sed -n 20,30p "$work/info.txt")"
cmp "$work/info.txt" <("$work/example/song_info" "$song" 2) || fail "the CMake build of song_info says otherwise"
echo "installed, built four ways, rendered as tonvek-render does"
