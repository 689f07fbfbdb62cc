#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, ASan, UBSan),
# replays the regression inputs, then fuzzes each target for a bounded time,
# seeded from the JSON conformance corpus and realistic host events. Exits
# non-zero on any finding; the input that found it is left in
# build/fuzz-artifacts/ and belongs in fuzz/regressions/<target>/.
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

status=0
for target in fuzz_reader fuzz_writer fuzz_run fuzz_scan fuzz_sessions fuzz_remote; do
  echo "== $target"
  seeds="$work/seeds-$target"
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
  regressions="$here/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$build/fuzz/$target" "$regressions"/* >/dev/null 2>&1 || { echo "regression failed"; status=1; }
  fi
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
       "$work/corpus-$target" "$seeds" 2>&1 | tail -n 12; then
    echo "FINDING in $target: see $artifacts"
    status=1
  fi
done
exit $status
