#!/usr/bin/env bash
# What a watch over a large store costs: `lanternfly-sessions --watch`
# (lines) over 10,000 sessions whose hosts run, each with its context file.
#   - idle: its CPU time (user + system clock ticks from /proc/PID/stat)
#     over an idle stretch, after it has settled;
#   - latency: from the end of a hook run that changes a session's state to
#     the moment its line is read from the watch's output, over several
#     runs (median and largest).
#
#   bench/watch_incremental.sh           10 s idle, 30 hook runs
#   bench/watch_incremental.sh --quick   3 s idle, 5 hook runs; nothing judged
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
source "$here/idle_figures.sh"
source "$here/make_store.sh"
sessions=${BENCH_SESSIONS:-10000}
seconds=10
runs=30
[ "$quick" = 1 ] && seconds=3 && runs=5
out=${BENCH_OUT:-$top/build/bench-out}/watch-incremental
rm -rf "$out"
mkdir -p "$out/home/.lanternfly"
require_programs "" "$hook" "$reader"
store="$out/home/.lanternfly/indicators"
make_store "$store" "$sessions"

# Idle: the watch's lines go to a file; nothing changes while it is measured.
env -i HOME="$out/home" PATH=/usr/bin:/bin "$reader" --watch >"$out/idle.log" 2>&1 &
pids+=($!)
read -r _ ticks <<<"$(idle_figures $! 3 "$seconds")"
hz=$(getconf CLK_TCK)
idle=$(awk -v t="$ticks" -v s="$seconds" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
printf 'idle --watch over %d sessions: %d CPU ticks in %d s: %s %% of a core\n' \
  "$sessions" "$ticks" "$seconds" "$idle"

# Latency: one session's state changes with each hook run, and its line is
# waited for before the next run.
latency=$(HOME="$out/home" python3 - "$reader" "$hook" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
reader, hook, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = {"HOME": os.environ["HOME"], "PATH": "/usr/bin:/bin"}
watch = subprocess.Popen([reader, "--watch"], stdout=subprocess.PIPE, env=env)
def run_hook(event):
    subprocess.run([hook], input=('{"session_id":"bench-latency","cwd":"/src","hook_event_name":"%s",'
                                  '"tool_name":"Bash"}' % event).encode(), env=env, check=True)
    return time.monotonic()
# The watch reads the store at its start; a session added after that is
# news, and its line shows that the watch is following.
time.sleep(3)
run_hook("Stop")
watch.stdout.readline()
times = []
for i in range(runs):
    ended = run_hook("PreToolUse" if i % 2 == 0 else "Stop")
    line = watch.stdout.readline()
    times.append((time.monotonic() - ended) * 1000)
    assert b"bench-latency" in line or b"working" in line or b"done" in line, line
watch.terminate()
watch.wait()
print("%.1f %.1f" % (statistics.median(times), max(times)))
PY
)
read -r median largest <<<"$latency"
printf 'hook run to its line over %d sessions: median %s ms, largest %s ms (%d runs)\n' \
  "$sessions" "$median" "$largest" "$runs"

if [ "$quick" = 1 ]; then
  echo "targets: not judged (quick)"
else
  awk -v idle="$idle" -v median="$median" 'BEGIN {
    printf "targets: idle under 1 %% of a core: %s; hook run to its line within 30 ms: %s\n",
           idle < 1 ? "met" : "MISSED", median <= 30 ? "met" : "MISSED" }'
fi
