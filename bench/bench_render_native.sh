#!/bin/sh
# Instructions per pixel of the sphere and cone renderer on a native x86-64
# build of the renderers, counted by callgrind (repeatable, unlike times
# under emulation): builds bench_render.cpp with the render/ sources (and
# the picture and file layers they use) into $OUT (default
# build/render_native), then prints per shape case the pixels of one draw,
# the instructions per pixel and their ratio to the sphere's.
#
#   bench/bench_render_native.sh             from the repository root
#   DRAWS=n bench/bench_render_native.sh     draws counted per case (20)
set -e
OUT=${OUT:-build/render_native}
DRAWS=${DRAWS:-20}
mkdir -p "$OUT"
g++ -std=c++20 -O2 -g -Wall -Wextra -Werror -I. bench/bench_render.cpp render/*.cpp \
  pictures/*.cpp vfs/*.cpp -pthread -o "$OUT/bench_render"
printf '%-22s %8s %14s %10s\n' case pixels instr/pixel cost/sphere
sphere=
for c in "sphere" "capsule, horizontal" "capsule, diagonal" "cone" "cone, flat ends" "capsule, short"; do
  cg="$OUT/cg.out"
  px=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$cg" \
    "$OUT/bench_render" count "$c" "$DRAWS" 2>/dev/null)
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$cg")
  rm -f "$cg"
  per=$(awk -v t="$total" -v p="$px" -v d="$DRAWS" 'BEGIN { printf "%.1f", t / d / p }')
  [ -n "$sphere" ] || sphere=$per
  awk -v c="$c" -v p="$px" -v q="$per" -v s="$sphere" \
    'BEGIN { printf "%-22s %8d %14.1f %10.2f\n", c, p, q, q / s }'
done
