#!/usr/bin/env bash
# What an idle watch with a host costs between changes: the wake-ups
# (voluntary context switches, summed over every thread) and CPU time of
# `lanternfly-sessions --watch --json --host box` and of
# `--notify-command true --host box` during an idle stretch. The host is a
# stand-in ssh that runs the same reader on a store of its own on this
# machine, so no sshd is needed; the figures are the local reader's alone.
#
#   bench/watch_hosts_idle.sh           a 10 s idle stretch for each
#   bench/watch_hosts_idle.sh --quick   3 s for each; figures printed, none judged
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
source "$here/idle_figures.sh"
seconds=10
[ "$quick" = 1 ] && seconds=3
out=${BENCH_OUT:-$top/build/bench-out}/watch-hosts
rm -rf "$out"
mkdir -p "$out/local" "$out/box"

# The stand-in ssh: drops the options up to "--", takes the destination
# and runs the rest through sh, with HOME at that destination's folder.
cat >"$out/ssh" <<SSH
#!/bin/sh
while [ "\$1" != "--" ]; do shift; done
shift
export HOME="$out/\$1"
shift
exec sh -c "\$*"
SSH
chmod +x "$out/ssh"
for i in $(seq 1 10); do
  printf '{"session_id":"r%d","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":"/src/%d"}' "$i" "$i" |
    HOME="$out/box" "$hook"
done

# measure NAME ARGS...: starts the reader, lets it settle past the host's
# second look, then measures.
measure() {
  local name=$1
  shift
  env -i HOME="$out/local" PATH="$build:/usr/bin:/bin" LANTERNFLY_SSH="$out/ssh" \
    "$reader" "$@" --host box >"$out/${name//[^a-z]/}.log" 2>&1 &
  pids+=($!)
  read -r wakeups ticks <<<"$(idle_figures $! 3 "$seconds")"
  printf '%-44s %4d wake-ups, %3d CPU ticks in %d s idle\n' "$name --host box" "$wakeups" "$ticks" \
    "$seconds"
}

measure "--watch --json" --watch --json
measure "--notify-command true" --notify-command true
