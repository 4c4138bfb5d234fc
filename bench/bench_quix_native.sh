#!/bin/sh
# Instructions per QUIX compile on a native x86-64 build of the compiler,
# counted by callgrind (repeatable to a few instructions, unlike times under
# emulation). Builds bench_quix_native.cpp with the quix/ sources into
# $OUT (default build/quix_native), then prints per case the lines and
# bytes, the instructions of one compile and the instructions per line and
# per KiB; where the x86-64 libtcc is installed (Debian's libtcc-dev), also
# the instructions of the Tiny C Compiler on the same program in C and the
# ratio.
#
#   bench/bench_quix_native.sh [CASE ...]      from the repository root
#   OPTS=0 bench/bench_quix_native.sh          the optimiser off
#   REPS=n ...                                 compiles counted per case
#   KEEP=1 ...                                 keeps $OUT/cg.CASE.out for
#                                              callgrind_annotate
#   bench/bench_quix_native.sh shapes          the long shapes (below) at 20,
#                                              200 and 2000 KiB against the
#                                              3000-line script, per KiB: the
#                                              instructions and the wall time
#                                              (median of seven batches)
# Cases: one prog40 long300 long3000 (bench_quix's four; the default),
# longN (N lines in functions of ten), funcN (one function of N lines),
# nestN (N nested loops; funcN and nestN have no C text), and SHAPEK, a
# script of K KiB of one shape of bench_quix_shapes.h: sum mix enum locals
# goto inc elseif (no C text).
set -e
OUT=${OUT:-build/quix_native}
OPTS=${OPTS:-1}
TCC_LIB=${TCC_LIB:-/usr/lib/x86_64-linux-gnu/libtcc.a}
mkdir -p "$OUT"
tcc_flags=
[ -f "$TCC_LIB" ] && [ -f /usr/include/libtcc.h ] && tcc_flags="-DQP_HAVE_LIBTCC $TCC_LIB -ldl"
g++ -std=c++20 -O2 -g -Wall -Wextra -Werror -no-pie -fno-pie -I. \
  bench/bench_quix_native.cpp quix/*.cpp platform/plat_stack.cpp platform/plat_cpu.cpp $tcc_flags -o "$OUT/bench_quix_native"
[ $# -gt 0 ] || set -- one prog40 long300 long3000
shapes=
if [ "$1" = shapes ]; then
  shapes=1
  set -- long3000
  for s in sum mix enum locals goto inc elseif; do
    set -- "$@" ${s}20 ${s}200 ${s}2000
  done
fi

# Instructions of REPS runs of "bench_quix_native ARGS", per run: prints
# "lines bytes instructions", or "- - -" when the case fails.
count() {
  cg="$OUT/cg.$1.out"
  shift
  lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$cg" \
    "$OUT/bench_quix_native" "$@" 2>/dev/null) || { echo "- - -"; return; }
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$cg")
  [ -n "$KEEP" ] || rm -f "$cg"
  echo "$lines $total"
}

printf '%-12s %7s %8s %14s %10s %10s' case lines bytes instructions per-line per-KiB
[ -n "$shapes" ] && printf ' %8s %10s %8s' "x 3000" "us/KiB" "x 3000"
[ -n "$tcc_flags" ] && [ -z "$shapes" ] && printf ' %14s %7s' libtcc ratio
printf '\n'
ref= tref=
for c in "$@"; do
  case $c in
    one) reps=20 ;;
    prog40) reps=5 ;;
    *) reps=1 ;;
  esac
  reps=${REPS:-$reps}
  set -- $(count "$c" "$c" $reps "$OPTS")
  lines=$1 bytes=$2 total=$3
  if [ "$total" = - ]; then
    printf '%-12s failed\n' "$c"
    continue
  fi
  per_kib=$(awk -v t="$total" -v r=$reps -v b="$bytes" 'BEGIN { printf "%.0f", t / r / b * 1024 }')
  [ -n "$ref" ] || ref=$per_kib
  awk -v c="$c" -v l="$lines" -v b="$bytes" -v t="$total" -v r=$reps -v k="$per_kib" \
    'BEGIN { printf "%-12s %7d %8d %14.0f %10.0f %10d", c, l, b, t / r, t / r / l, k }'
  if [ -n "$shapes" ]; then
    # The time per KiB, and against the 3000-line script's.
    case $c in *2000) treps=1 ;; *200) treps=3 ;; *) treps=20 ;; esac
    us=$(QP_TIME=1 "$OUT/bench_quix_native" "$c" $treps "$OPTS" | awk '{ print $3 }')
    us_kib=$(awk -v u="$us" -v b="$bytes" 'BEGIN { printf "%.2f", u / b * 1024 }')
    [ -n "$tref" ] || tref=$us_kib
    awk -v k="$per_kib" -v f="$ref" -v t="$us_kib" -v r="$tref" 'BEGIN { printf " %8.2f %10.2f %8.2f", k / f, t, t / r }'
  fi
  if [ -n "$tcc_flags" ] && [ -z "$shapes" ]; then
    set -- $(count "tcc.$c" tcc "$c" $reps)
    if [ "$3" != "-" ]; then
      awk -v q="$total" -v t="$3" -v r=$reps 'BEGIN { printf " %14.0f %7.2f", t / r, q / t }'
    fi
  fi
  printf '\n'
done
