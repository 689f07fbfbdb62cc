#!/usr/bin/env bash
# The Windows build's --notify under wine, on a virtual X display of its own
# (Xvfb), where wine's shell has a notification area that draws each icon
# as a window: a session that needs the user gets an icon, a new detail
# changes that icon without adding one, a second session gets its own, a
# restarted shell gets them back, and each icon goes when its session
# leaves the state. Before that, without a
# display, there is no notification area: the reader says so once and runs
# --notify-command all the same. A wine prefix of its own.
# What wine cannot show: the balloon's text and the toast that Windows 10
# and 11 make of it.
# Usage: notify_tray_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8 USER=tray
xvfb=
reader=
cleanup() {
  [ -z "$reader" ] || kill "$reader" 2>/dev/null || true
  "$server" -k </dev/null >/dev/null 2>&1 || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "reader's output: $(cat "$work/reader.log" 2>/dev/null)" >&2
  exit 1
}
# until DESCRIPTION COMMAND...: polls, up to a minute, until COMMAND succeeds.
until_true() {
  local what=$1 tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || fail "$what"
    sleep 0.1
  done
}

icons() { "$wine" "$build/tests/tray_icons.exe" </dev/null 2>/dev/null | tr -d '\r'; }
icons_are() { [ "$(icons)" = "$1" ]; }
hook() { printf '%s' "$1" | "$wine" "$build/lanternfly-indicators.exe"; }
attention() {
  hook "{\"session_id\":\"$1\",\"hook_event_name\":\"PermissionRequest\",\"tool_name\":\"$2\",\"cwd\":\"C:\\\\work\\\\$1\"}"
}
done_with() { hook "{\"session_id\":\"$1\",\"hook_event_name\":\"Stop\"}"; }
start_wine() {
  "$server" -p </dev/null >/dev/null 2>&1
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
log_says() { grep -qF "$1" "$work/reader.log" 2>/dev/null; }

# First without a display, so without a notification area: said once, and
# --notify-command still runs.
mkdir -p "$WINEPREFIX" "$WINEPREFIX/drive_c/tests"
start_wine
"$wine" "$build/lanternfly-sessions.exe" --notify \
  --notify-command 'echo !LANTERNFLY_SESSION_ID! !LANTERNFLY_STATE!>>C:\tests\commands.txt' \
  </dev/null >"$work/reader.log" 2>&1 &
reader=$!
said="lanternfly-sessions: --notify: no desktop notification service answers"
until_true "no word about the missing notification area" log_says "$said"
attention c Bash
until_true "--notify-command did not run" test -s "$WINEPREFIX/drive_c/tests/commands.txt"
[ "$(tr -d '\r' <"$WINEPREFIX/drive_c/tests/commands.txt")" = "c attention" ] ||
  fail "--notify-command wrote $(cat "$WINEPREFIX/drive_c/tests/commands.txt")"
[ "$(grep -cF "$said" "$work/reader.log")" = 1 ] || fail "not said exactly once"
echo "without a notification area: said once, and the command ran"
kill "$reader"
wait "$reader" 2>/dev/null || true
reader=
"$server" -k </dev/null >/dev/null 2>&1 || true
done_with c
"$server" -k </dev/null >/dev/null 2>&1 || true

# Xvfb writes the display's number to the descriptor once it takes clients.
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
until_true "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"

# Then on the display, where wine's shell has a notification area.
start_wine

until_true "wine's shell has no notification area: $(icons)" icons_are 0

attention a Bash
"$wine" "$build/lanternfly-sessions.exe" --notify </dev/null >"$work/reader.log" 2>&1 &
reader=$!
until_true "no icon for the session that needs you: $(icons)" icons_are 1
echo "an icon for session a"
attention a Edit
attention b Bash
until_true "no second icon for session b: $(icons)" icons_are 2
echo "a new detail kept one icon for a; b has its own"
# A restarted shell has none of the icons: the reader puts them back (it
# hears of the restart at its next wake, here a change of the store).
"$wine" "$build/tests/tray_icons.exe" restart </dev/null >/dev/null
until_true "the icons were not taken away: $(icons)" icons_are 0
hook '{"session_id":"w","hook_event_name":"UserPromptSubmit"}'
until_true "the icons did not come back: $(icons)" icons_are 2
echo "after a restart of the shell both icons came back"
done_with a
until_true "a's icon stayed: $(icons)" icons_are 1
done_with b
until_true "b's icon stayed: $(icons)" icons_are 0
echo "each icon went with its session's attention"
kill -0 "$reader" 2>/dev/null || fail "the reader ended"
[ ! -s "$work/reader.log" ] || fail "the reader printed something"
echo "notify tray test: passed"
