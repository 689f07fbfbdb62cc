#!/usr/bin/env bash
# Installs the Windows installer silently under wine, in a wine prefix of
# its own whose user's profile folder has a blank in its name, and checks
# what a user would: the install folder's files, both executables found on
# the user's Path by a fresh cmd and running from there, the entry among
# the installed programs, a second install over the first; then a silent
# uninstall that leaves no file, no Path entry and no registration behind,
# and keeps the store and the rest of Path as they were. Three Paths before
# the install: one with other entries, none, and one too long to be edited.
# With OTHER_STATUSLINE (tests/other_statusline.exe of the Windows build),
# the README's Windows settings recipes also run against the install.
# Usage: installer_test.sh INSTALLER.exe [OTHER_STATUSLINE.exe]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
other=${2:-}
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8 USER="Jane Doe"
cleanup() {
  "$server" -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT; [ -n "${KEEP:-}" ] && trap - EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$WINEPREFIX"
"$server" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

profile="$WINEPREFIX/drive_c/users/$USER"
[ -d "$profile" ] || fail "wine made no profile folder for '$USER'"
folder_unix="$profile/AppData/Local/Programs/lanternfly-indicators"
folder='C:\users\Jane Doe\AppData\Local\Programs\lanternfly-indicators'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\lanternfly-indicators'

# Runs a line in a fresh cmd, as a new terminal would, from a batch file (a
# command line through wine would have its quotes escaped for C programs,
# which cmd does not read); prints its output without CRs.
mkdir -p "$WINEPREFIX/drive_c/tests"
in_cmd() {
  printf '@echo off\r\n%s\r\n' "$1" >"$WINEPREFIX/drive_c/tests/line.cmd"
  "$wine" cmd /d /c 'C:\tests\line.cmd' </dev/null | tr -d '\r'
}
# The user's Path as stored ("-" when there is none).
user_path() {
  local line
  line=$("$wine" reg query 'HKCU\Environment' /v Path </dev/null 2>/dev/null | tr -d '\r' |
         sed -n 's/^ *Path *REG_[A-Z_]*SZ *//p')
  echo "${line:--}"
}
set_user_path() {
  if [ "$1" = - ]; then
    "$wine" reg delete 'HKCU\Environment' /v Path /f </dev/null >/dev/null 2>&1 || true
  else
    "$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$1" /f </dev/null >/dev/null
  fi
}
# The uninstall entry's values, empty when there is none.
registered() {
  local values
  values=$("$wine" reg query "$uninstall_key" </dev/null 2>/dev/null) || return 0
  tr -d '\r' <<<"$values"
}
# Where a fresh cmd finds each program on its Path (empty when it does not).
found_on_path() {
  in_cmd 'for %%I in (lanternfly-indicators.exe lanternfly-sessions.exe) do echo.%%~$PATH:I'
}

uninstall_and_wait() {
  # The uninstaller copies itself away and returns at once; the copy then
  # removes the folder and, last, the registration.
  "$wine" "$folder_unix/uninstall.exe" /S </dev/null
  local tries=0
  while [ -e "$folder_unix" ] || [ -n "$(registered)" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || fail "the uninstaller did not finish within a minute"
    sleep 0.1
  done
}

expected_files="CHANGELOG.md LICENSE README.md lanternfly-indicators.exe lanternfly-indicators.txt
lanternfly-sessions.exe lanternfly-sessions.txt statusline-both.exe store-format.md uninstall.exe"

# check_round PATH_BEFORE PATH_WHEN_INSTALLED [run]: one install, a second
# one over it, and the uninstall; with "run", both programs are also found
# and run by name from a fresh cmd.
check_round() {
  local before=$1 installed=$2 run=${3:-}
  printf "== Path before: %s\n" "${before:0:80}"
  set_user_path "$before"
  "$wine" "$installer" /S </dev/null || fail "the installer failed"
  [ "$(cd "$folder_unix" && ls | tr '\n' ' ')" = "$(echo $expected_files) " ] ||
    fail "installed files: $(cd "$folder_unix" && ls | tr '\n' ' ')"
  [ "$(user_path)" = "$installed" ] || fail "Path after the install: $(user_path)"
  local keys
  keys=$(registered)
  for value in "DisplayName    REG_SZ    lanternfly-indicators" "DisplayVersion    REG_SZ    $version" \
               "UninstallString    REG_SZ    \"$folder\\uninstall.exe\"" \
               "QuietUninstallString    REG_SZ    \"$folder\\uninstall.exe\" /S"; do
    grep -qF "$value" <<<"$keys" || fail "the uninstall entry lacks '$value': $keys"
  done

  "$wine" "$installer" /S </dev/null || fail "the second install failed"
  [ "$(user_path)" = "$installed" ] || fail "Path after a second install: $(user_path)"

  if [ "$run" = run ]; then
    [ "$(found_on_path)" = "$folder\\lanternfly-indicators.exe"$'\n'"$folder\\lanternfly-sessions.exe" ] ||
      fail "a fresh cmd finds: $(found_on_path)"
    # Both programs by name, from a fresh cmd.
    # (Wine's cmd passes nothing through a pipe: the event comes from a file.)
    printf '{"session_id":"win","hook_event_name":"PermissionRequest","tool_name":"Bash"}' \
      >"$WINEPREFIX/drive_c/tests/event.json"
    in_cmd 'lanternfly-indicators < C:\tests\event.json'
    grep -q '"state": "attention"' "$profile/.lanternfly/indicators/sessions/win.json" ||
      fail "the hook run from Path wrote no session file"
    [ "$(in_cmd 'lanternfly-sessions --summary')" = "1 attention" ] ||
      fail "lanternfly-sessions --summary: $(in_cmd 'lanternfly-sessions --summary')"
    grep -qF "$version" <<<"$(in_cmd 'lanternfly-sessions --version')" || fail "--version"
    if [ -n "$other" ]; then
      python3 "$here/readme_recipes.py" --wine "$wine" --other "$other" || fail "README recipes"
    fi
  fi

  uninstall_and_wait
  [ ! -e "$folder_unix" ] || fail "files are left: $(ls -R "$folder_unix")"
  [ "$(user_path)" = "$before" ] || fail "Path after the uninstall: $(user_path)"
  [ -z "$(found_on_path | tr -d '\n')" ] || fail "a fresh cmd still finds: $(found_on_path)"
  echo "installed${run:+, found and ran from Path}, uninstalled"
}

version=$(basename "$installer" | sed -n 's/^lanternfly-indicators-\([0-9.]*\)-windows-x64\.exe$/\1/p')
[ -n "$version" ] || fail "no version in the installer's name"

check_round 'C:\Tools;%USERPROFILE%\bin' "C:\\Tools;%USERPROFILE%\\bin;$folder" run
[ -d "$profile/.lanternfly/indicators/sessions" ] || fail "the uninstall removed the store"
rm -r "$profile/.lanternfly"
check_round - "$folder" run
# Empty entries and a trailing separator come back as they were. (Wine's
# cmd stops its search at an empty entry, so nothing runs by name here.)
check_round 'C:\Tools;;C:\Other;' "C:\\Tools;;C:\\Other;;$folder"
# A Path longer than the installer can edit is left alone.
long="C:\\$(printf 'x%.0s' $(seq 1100))"
check_round "$long" "$long"
echo "installer test: passed"
