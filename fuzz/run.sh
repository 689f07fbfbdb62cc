#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, ASan, UBSan),
# replays the regression inputs, then fuzzes each target for a bounded time,
# seeded from the JSON conformance corpus and realistic host events. The
# targets run side by side, one per CPU (FUZZ_JOBS overrides), each for the
# full time; their reports follow in a fixed order. Exits non-zero on any
# finding; the input that found it is left in build/fuzz-artifacts/ and
# belongs in fuzz/regressions/<target>/.
#   fuzz/run.sh [SECONDS_PER_TARGET]      (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
seconds=${1:-60}
build="$top/build/fuzz"
work="$top/build/fuzz-work"
artifacts="$top/build/fuzz-artifacts"
suite="$top/../shared/testdata/json-test-suite/test_parsing"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
rm -rf "$work"
mkdir -p "$work/seeds" "$artifacts"

# Seeds: the conformance corpus, realistic events, and the regressions.
[ -d "$suite" ] && cp "$suite"/*.json "$work/seeds/"
python3 "$top/bench/gen_event.py" pre > "$work/seeds/pre-tool-use.json"
python3 "$top/bench/gen_event.py" status > "$work/seeds/status-line.json"
python3 "$top/bench/gen_event.py" post 8K > "$work/seeds/post-tool-use.json"
for event in Stop UserPromptSubmit SessionStart SessionEnd PostToolUseFailure PermissionRequest; do
  printf '{"session_id":"s","hook_event_name":"%s","tool_name":"Bash","cwd":"C:\\\\w"}' "$event" \
    > "$work/seeds/event-$event.json"
done
printf '{"session_id":"s","hook_event_name":"Notification","notification_type":"","message":"Needs your permission"}' \
  > "$work/seeds/event-Notification.json"

targets=(fuzz_reader fuzz_writer fuzz_run fuzz_scan fuzz_sessions fuzz_remote)

# fuzz_one TARGET: seeds, regressions and the timed run of one target, with
# its report on standard output; fails on a finding.
fuzz_one() {
  local target=$1 seeds="$work/seeds-$1" status=0
  echo "== $target"
  mkdir -p "$seeds" "$work/corpus-$target"
  if [ "$target" = fuzz_run ]; then
    # The first byte chooses the mode: hook or status line, debug, store.
    for f in "$work"/seeds/*; do
      for mode in 0 3 9 14; do
        { printf "\\$(printf '%03o' "$mode")"; cat "$f"; } > "$seeds/$mode-$(basename "$f")"
      done
    done
  elif [ "$target" = fuzz_sessions ]; then
    # Width and rows, then usage.json, the run record and session files.
    cp "$here"/seeds/fuzz_sessions/* "$seeds/"
  elif [ "$target" = fuzz_remote ]; then
    # Hosts' answers as the reader prints them, and the JSON corpus.
    cp "$here"/seeds/fuzz_remote/* "$work"/seeds/* "$seeds/"
  else
    cp "$work"/seeds/* "$seeds/"
  fi
  local regressions="$here/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$build/fuzz/$target" "$regressions"/* >/dev/null 2>&1 || { echo "regression failed"; status=1; }
  fi
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
       "$work/corpus-$target" "$seeds" 2>&1 | tail -n 12; then
    echo "FINDING in $target: see $artifacts"
    status=1
  fi
  return "$status"
}

jobs=${FUZZ_JOBS:-$(nproc)}
declare -A pid
for target in "${targets[@]}"; do
  # A finished target's status is read below, from its own wait.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$target" > "$work/report-$target" 2>&1 &
  pid[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  wait "${pid[$target]}" || status=1
  cat "$work/report-$target"
done
exit $status
