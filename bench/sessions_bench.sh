#!/usr/bin/env bash
# The reader's cost: lanternfly-sessions --summary and --json over stores
# of 10, 100, 1,000 and 10,000 sessions, against one hook run, side by side
# in the same rounds (bench/runner: one CPU, order rotated, medians).
#
#   bench/sessions_bench.sh           the full run (about a minute)
#   bench/sessions_bench.sh --quick   one small round, and a check that the
#                                     reader counts every session; no
#                                     timing is judged
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
source "$here/make_store.sh"
out=${BENCH_OUT:-$top/build/bench-out}/sessions
cpu=${BENCH_CPU:-$(( $(nproc) - 1 ))}
mkdir -p "$out"
require_programs "" "$hook" "$reader" "$runner"

export HOME="$out/home"
rm -rf "$HOME"
mkdir -p "$HOME/.lanternfly/indicators/sessions"
event="$out/event.json"
printf '%s' '{"session_id":"8f14e45f-ceea-467f-a0e6-7a5c2b1d9e3f","transcript_path":"/home/dev/.agent/projects/app/8f14e45f.jsonl","cwd":"/home/dev/src/app","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"make test","description":"Run the tests"}}' > "$event"
"$hook" < "$event"

# Stores of each size (see make_store.sh).
sizes="10 100 1000 10000"
for n in $sizes; do
  store="$out/store-$n"
  make_store "$store" "$n"
  total=$("$reader" --store "$store" --summary --format '{total}')
  [ "$total" = "$n" ] || { echo "FAIL: the reader counts $total sessions in a store of $n"; exit 1; }
  "$reader" --store "$store" --json | python3 -c "import json,sys; d=json.load(sys.stdin); assert len(d['sessions']) == $n; assert all(s['alive'] for s in d['sessions']), 'a host taken for gone'"
done
echo "ok: the reader counts and lists every session of stores of $sizes"

if [ "$quick" = 1 ]; then rounds=1; runs=1; else rounds=15; runs=10; fi
commands=("$hook")
for n in $sizes; do
  commands+=(-- "$reader" --store "$out/store-$n" --summary -- "$reader" --store "$out/store-$n" --json)
done
result=$(taskset -c "$cpu" "$runner" -c "$cpu" "$rounds" "$runs" "$event" "${commands[@]}")

# The runner prints one line per command in the order given: the hook,
# then --summary and --json for each size.
echo
echo "== one hook run against the reader, same rounds (median seconds, ratio to the hook run)"
echo "$result" | awk -v sizes="$sizes" -v quick="$quick" '
  BEGIN { split(sizes, n, " ") }
  NR == 1 { printf "%-28s %10.6f s\n", "hook run", $2; next }
  {
    i = int((NR - 2) / 2) + 1; mode = (NR % 2 == 0) ? "--summary" : "--json"
    seconds[mode, i] = $2; ratio[mode, i] = $3
    printf "%-28s %10.6f s  %6.2fx\n", mode " " n[i] " sessions", $2, $3
  }
  END {
    printf "\nper 1,000 sessions beyond 1,000 (linear growth keeps these close):\n"
    for (m = 0; m < 2; ++m) {
      mode = m == 0 ? "--summary" : "--json"
      printf "  %-10s 1,000 -> 10,000: %.6f s per 1,000; 100 -> 1,000: %.6f s per 1,000\n", mode,
             (seconds[mode, 4] - seconds[mode, 3]) / 9, (seconds[mode, 3] - seconds[mode, 2]) / 0.9
    }
    target = ratio["--summary", 2] <= 2.5 && ratio["--json", 2] <= 2.5
    printf "\ntarget: 100 sessions at most 2.5x one hook run: --summary %.2fx, --json %.2fx: %s\n",
           ratio["--summary", 2], ratio["--json", 2],
           quick == 1 ? "not judged (quick)" : (target ? "met" : "MISSED")
  }'
