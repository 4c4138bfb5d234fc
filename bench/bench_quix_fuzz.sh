#!/bin/sh
# Compares what two builds of the QUIX compiler make of many random scripts
# (bench_quix_random.h) and of the benchmark's corpus, optimiser on and off,
# on both processor paths: the compiler of the working tree against the one
# of a git revision (default main), both built natively with the working
# tree's harness (bench_quix_native.cpp). Speed work on the compiler must
# not change a single program byte, listing or error text.
#
#   bench/bench_quix_fuzz.sh [COUNT [FIRST [REV]]]     from the repository root
#   LONG=n bench/bench_quix_fuzz.sh ...                 n long scripts (COUNT/50)
#
# Prints the lines that differ (an empty diff: the same programs) and ends
# with status 1 when there are any; `bench_quix_native script SEED` shows
# the script of a random line.
set -e
COUNT=${1:-5000}
FIRST=${2:-1}
REV=${3:-main}
OUT=${OUT:-build/quix_fuzz}
rm -rf "$OUT/ref"
mkdir -p "$OUT/ref/bench" "$OUT/ref/platform"
git archive "$REV" quix | tar -x -C "$OUT/ref"
cp bench/bench_quix_native.cpp bench/bench_quix_scripts.h bench/bench_quix_check.h \
  bench/bench_quix_random.h bench/bench_quix_shapes.h bench/quix_corpus.h "$OUT/ref/bench/"
cp platform/platform.h platform/plat_test.h platform/plat_stack.cpp platform/plat_cpu.cpp "$OUT/ref/platform/"
build() {  # build DIR OUTPUT
  g++ -std=c++20 -O2 -Wall -Wextra -no-pie -fno-pie -I"$1" \
    "$1/bench/bench_quix_native.cpp" "$1"/quix/*.cpp "$1/platform/plat_stack.cpp" \
    "$1/platform/plat_cpu.cpp" -o "$2"
}
# A compiler that fails to build leaves no old binary behind to compare.
rm -f "$OUT/ref_native" "$OUT/new_native"
build "$OUT/ref" "$OUT/ref_native" &
ref=$!
build . "$OUT/new_native"
wait $ref
status=0
# And long scripts (LONG of them, each of 400 statements, most straight).
LONG=${LONG:-$((COUNT / 50))}
for features in "" 0; do
  { "$OUT/ref_native" digest "$FIRST" "$COUNT" $features
    "$OUT/ref_native" digestlong "$FIRST" "$LONG" 400 $features; } > "$OUT/ref.txt"
  { "$OUT/new_native" digest "$FIRST" "$COUNT" $features
    "$OUT/new_native" digestlong "$FIRST" "$LONG" 400 $features; } > "$OUT/new.txt"
  lines=$(wc -l < "$OUT/new.txt")
  if diff "$OUT/ref.txt" "$OUT/new.txt"; then
    echo "processor word ${features:-of this machine}: $lines digests the same as $REV"
  else
    status=1
  fi
done
exit $status
