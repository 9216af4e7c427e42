#!/usr/bin/env bash
# What one delivered event costs the Linux helper (CPU, system calls, latency), for two
# helpers in interleaved rounds; see cost_bench.py.
#
#   bench/cost/run.sh [--rounds N] [--window S] [--count-window S] [--rate R]
#                     [--counter perf|strace] [--together] A [B]
#
# A and B are each a helper program, a native build tree, a source tree (built in its
# build/native), or a git revision (exported to build/cost/REV/src and built in
# build/cost/REV/build, once). B defaults to A. For example, a revision against the
# working tree:   bash bench/cost/run.sh b6d822b .
# The rounds run in network, PID and mount namespaces of their own (scripts/isolated.sh),
# so the fixed ports do not meet another helper on the machine. With --together, A and B
# run at the same time in each round, each in such namespaces of its own.
# Needs root for perf.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
opts=() helpers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds|--window|--count-window|--rate|--counter) opts+=("$1" "$2"); shift 2 ;;
    --together) opts+=("$1"); shift ;;
    *) helpers+=("$1"); shift ;;
  esac
done
[ ${#helpers[@]} -ge 1 ] || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

. "$here/helper_of.sh"

command -v perf >/dev/null || apt-get install -y --no-install-recommends linux-perf >/dev/null
programs=()
for h in "${helpers[@]}"; do programs+=("$(helper_of "$h")"); done
exec bash "$root/scripts/isolated.sh" python3 "$here/cost_bench.py" "${opts[@]}" "${programs[@]}"
