#!/usr/bin/env bash
# The instructions one delivered event costs the Linux helper, counted by callgrind:
# exact and the same from run to run, where the CPU time of bench/cost/run.sh moves
# with the host's load. Each helper is run twice under callgrind, through FEW and then
# MANY frames delivered to two pages (valgrind_drive.py), and the difference of
# the two counts is divided by the events it delivered, so start-up and shutdown fall
# out. What a count leaves out: the kernel's work and what caches and the TLB cost.
#
#   bench/cost/instructions.sh [--top N] A [B ...]
#
# Each of A, B ... is a helper program, a native build tree, a source tree or a git
# revision, as for run.sh. --top N lists the N functions with the most instructions of
# their own per delivered event. Runs in namespaces of its own (scripts/isolated.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/helper_of.sh"
top=0 helpers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --top) top=$2; shift 2 ;;
    *) helpers+=("$1"); shift ;;
  esac
done
[ ${#helpers[@]} -ge 1 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
few=50 many=150

. "$here/under_valgrind.sh"

for h in "${helpers[@]}"; do
  program=$(helper_of "$h")
  for frames in $few $many; do
    bash "$root/scripts/isolated.sh" python3 "$here/valgrind_drive.py" run callgrind "$program" "$frames" \
      "$scratch/callgrind.$frames.out"
  done
  echo "$h ($program):"
  python3 "$here/valgrind_drive.py" report "$scratch/callgrind.$few.out" "$scratch/callgrind.$many.out" \
    $((2 * (many - few))) "$top"
done
