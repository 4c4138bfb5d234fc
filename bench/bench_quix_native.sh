#!/bin/sh
# Instructions per QUIX compile on a native x86-64 build of the compiler,
# counted by callgrind (repeatable to a few instructions, unlike times under
# emulation). Builds bench_quix_native.cpp with the quix/ sources into
# $OUT (default build/quix_native), then prints per case the lines, the
# instructions of one compile and the instructions per line; where the
# x86-64 libtcc is installed (Debian's libtcc-dev), also the instructions
# of the Tiny C Compiler on the same program in C and the ratio.
#
#   bench/bench_quix_native.sh [CASE ...]      from the repository root
#   OPTS=0 bench/bench_quix_native.sh          the optimiser off
#   REPS=n ...                                 compiles counted per case
#   KEEP=1 ...                                 keeps $OUT/cg.CASE.out for
#                                              callgrind_annotate
# Cases: one prog40 long300 long3000 (bench_quix's four; the default),
# longN (N lines in functions of ten), funcN (one function of N lines),
# nestN (N nested loops; funcN and nestN have no C text).
set -e
OUT=${OUT:-build/quix_native}
OPTS=${OPTS:-1}
TCC_LIB=${TCC_LIB:-/usr/lib/x86_64-linux-gnu/libtcc.a}
mkdir -p "$OUT"
tcc_flags=
[ -f "$TCC_LIB" ] && [ -f /usr/include/libtcc.h ] && tcc_flags="-DQP_HAVE_LIBTCC $TCC_LIB -ldl"
g++ -std=c++20 -O2 -g -Wall -Wextra -Werror -no-pie -fno-pie -I. \
  bench/bench_quix_native.cpp quix/*.cpp $tcc_flags -o "$OUT/bench_quix_native"
[ $# -gt 0 ] || set -- one prog40 long300 long3000

# Instructions of REPS runs of "bench_quix_native ARGS", per run.
count() {
  cg="$OUT/cg.$1.out"
  shift
  lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$cg" \
    "$OUT/bench_quix_native" "$@" 2>/dev/null) || { echo "- -"; return; }
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$cg")
  [ -n "$KEEP" ] || rm -f "$cg"
  echo "$lines $total"
}

printf '%-10s %6s %14s %10s' case lines instructions per-line
[ -n "$tcc_flags" ] && printf ' %14s %7s' libtcc ratio
printf '\n'
for c in "$@"; do
  case $c in
    one) reps=20 ;;
    prog40) reps=5 ;;
    *) reps=1 ;;
  esac
  reps=${REPS:-$reps}
  set -- $(count "$c" "$c" $reps "$OPTS")
  lines=$1 total=$2
  awk -v c="$c" -v l="$lines" -v t="$total" -v r=$reps \
    'BEGIN { printf "%-10s %6d %14.0f %10.0f", c, l, t / r, t / r / l }'
  if [ -n "$tcc_flags" ]; then
    set -- $(count "tcc.$c" tcc "$c" $reps)
    if [ "$2" != "-" ]; then
      awk -v q="$total" -v t="$2" -v r=$reps 'BEGIN { printf " %14.0f %7.2f", t / r, q / t }'
    fi
  fi
  printf '\n'
done
