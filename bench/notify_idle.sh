#!/usr/bin/env bash
# What an idle lanternfly-sessions --notify costs between changes: over a
# store of 100 sessions (one of them waiting for an alert an hour away),
# the process's wake-ups (voluntary context switches) and CPU time (user
# plus system clock ticks) during an idle stretch, with --notify-command
# alone and, when dbus-daemon, gdbus and the tests' notification service
# can run, with --notify on a private session bus.
#
#   bench/notify_idle.sh           a 30 s idle stretch for each
#   bench/notify_idle.sh --quick   3 s for each; figures printed, none judged
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
source "$here/idle_figures.sh"
seconds=30
[ "$quick" = 1 ] && seconds=3
out=${BENCH_OUT:-$top/build/bench-out}/notify
rm -rf "$out"
mkdir -p "$out"
export HOME="$out/home"
mkdir -p "$HOME"
for i in $(seq 1 99); do
  printf '{"session_id":"s%d","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":"/src/%d"}' "$i" "$i" | "$hook"
done
printf '{"session_id":"w","hook_event_name":"PermissionRequest","tool_name":"Bash","cwd":"/src/w"}' | "$hook"

# measure NAME ARGS...: starts the reader, lets it settle, then measures.
measure() {
  local name=$1
  shift
  "$reader" "$@" --notify-after 1h >"$out/$name.log" 2>&1 &
  pids+=($!)
  read -r wakeups ticks <<<"$(idle_figures $! 1 "$seconds")"
  printf '%-40s %3d wake-ups, %3d CPU ticks in %d s idle\n' "$name" "$wakeups" "$ticks" "$seconds"
}

measure "--notify-command" --notify-command true
if command -v dbus-daemon >/dev/null && command -v gdbus >/dev/null &&
   /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null; then
  cat >"$out/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$out/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
  dbus-daemon --config-file="$out/bus.conf" --nofork >/dev/null 2>&1 &
  pids+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$out/bus"
  for _ in $(seq 100); do [ -S "$out/bus" ] && break; sleep 0.05; done
  /usr/bin/python3 "$top/tests/support/sessions/notification_server.py" "$out/calls" "$out/ready" &
  pids+=($!)
  for _ in $(seq 100); do [ -f "$out/ready" ] && break; sleep 0.05; done
  measure "--notify (private bus)" --notify
else
  echo "--notify (private bus): not measured (needs dbus, libglib2.0-bin, python3-dbus, python3-gi)"
fi
