#!/usr/bin/env bash
# The memory pages one delivered event touches between system calls, counted by
# valgrind's lackey: on a processor without PCID the kernel's page-table isolation
# empties the TLB at every call, so each page touched after one costs a page walk, a
# cost that neither the instruction count nor the calls show. Each helper runs once
# through FRAMES frames delivered to two pages (valgrind_drive.py); the deliveries of
# the middle are counted. Exact and the same from run to run.
#
#   bench/cost/pages.sh [--frames N] A [B ...]
#
# Each of A, B ... is a helper program, a native build tree, a source tree or a git
# revision, as for run.sh; the floor program of the benchmark notes counts too. Runs in
# namespaces of its own (scripts/isolated.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/helper_of.sh"
frames=30 helpers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --frames) frames=$2; shift 2 ;;
    *) helpers+=("$1"); shift ;;
  esac
done
[ ${#helpers[@]} -ge 1 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

. "$here/under_valgrind.sh"

for h in "${helpers[@]}"; do
  program=$(helper_of "$h")
  bash "$root/scripts/isolated.sh" python3 "$here/valgrind_drive.py" run lackey "$program" "$frames" "$scratch/lackey.log"
  echo "$h ($program):"
  python3 "$here/valgrind_drive.py" pages "$scratch/lackey.log"
  rm -f "$scratch/lackey.log"
done
