#!/bin/sh
# Runs a Windows program under wine with the settings the tests need: its
# own prefix (created on first use), no debug output, a UTF-8 locale for
# non-ASCII file names. WINEPREFIX and WINE may be set by the caller.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
if [ -z "${WINE:-}" ]; then
  for candidate in wine64 wine /usr/lib/wine/wine64; do
    if command -v "$candidate" >/dev/null 2>&1; then WINE=$(command -v "$candidate"); break; fi
  done
fi
: "${WINE:?wine is not installed}"
if [ ! -f "$WINEPREFIX/.lanternfly-ready" ]; then
  # The first process of a new prefix starts wine's services, which inherit
  # its streams; create the prefix with every stream on /dev/null, once.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.lanternfly-ready" ]; then
      "$WINE" wineboot -i </dev/null >/dev/null 2>&1
      "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$WINE" "$@"
