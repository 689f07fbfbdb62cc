#!/usr/bin/env bash
# The cost of asking other machines: one `lanternfly-sessions --summary`
# over two loopback hosts against one plain `ssh HOST true` round trip to
# the same sshd, side by side in the same rounds (bench/runner, order
# rotated, medians). Nothing is pinned to one CPU: the hosts are asked in
# parallel, and that is what is measured.
#
#   bench/remote_bench.sh           the full run (about half a minute)
#   bench/remote_bench.sh --quick   one round, and a check that the summary
#                                   counts both hosts' sessions; no timing
#                                   is judged
# Needs sshd, ssh and ssh-keygen (openssh-server, openssh-client).
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
out=${BENCH_OUT:-$top/build/bench-out}/remote
sshd=/usr/sbin/sshd
require_programs " (openssh-server and openssh-client for sshd and ssh)" \
  "$hook" "$reader" "$runner" "$sshd" "$(command -v ssh)" "$(command -v ssh-keygen)"

rm -rf "$out"
mkdir -p "$out/bin"
ln -s "$reader" "$out/bin/lanternfly-sessions"
ssh-keygen -q -t ed25519 -N '' -f "$out/host_key"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
: > "$out/authorized_keys"
: > "$out/ssh_config"
# Two machines: a key each, whose forced command gives it a store of its own.
for box in boxa boxb; do
  mkdir -p "$out/$box"
  ssh-keygen -q -t ed25519 -N '' -f "$out/$box/key"
  printf 'command="HOME=%s PATH=%s:/usr/bin:/bin exec /bin/sh -c \\"$SSH_ORIGINAL_COMMAND\\"" %s\n' \
    "$out/$box" "$out/bin" "$(cat "$out/$box/key.pub")" >> "$out/authorized_keys"
  printf 'Host %s\n  HostName 127.0.0.1\n  Port %s\n  User %s\n  IdentityFile %s\n  IdentitiesOnly yes\n' \
    "$box" "$port" "$user" "$out/$box/key" >> "$out/ssh_config"
  for n in 1 2 3; do
    HOME="$out/$box" "$hook" <<<"{\"session_id\":\"$box-$n\",\"cwd\":\"/srv/$box\",\"hook_event_name\":\"Stop\"}"
  done
done
printf 'Host *\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n  LogLevel ERROR\n  IdentityAgent none\n' >> "$out/ssh_config"
cat > "$out/sshd_config" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $out/host_key
PidFile $out/sshd.pid
AuthorizedKeysFile $out/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
PrintMotd no
MaxStartups 64
LogLevel ERROR
# The login shell starts in a folder of its own, so the user's shell start-up
# files (which may take seconds) are no part of the figures.
SetEnv HOME=$out/shell-home
CONF
mkdir -p "$out/shell-home"
[ "$(id -u)" = 0 ] && mkdir -p /run/sshd && chmod 755 /run/sshd
"$sshd" -D -e -f "$out/sshd_config" 2>"$out/sshd.log" &
sshd_pid=$!
trap 'kill $sshd_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  ssh -F "$out/ssh_config" boxa true </dev/null 2>/dev/null && break
  sleep 0.1
done

export HOME="$out/home"
mkdir -p "$HOME"
export LANTERNFLY_SSH="ssh -F $out/ssh_config"
summary=$("$reader" --summary --host boxa --host boxb)
[ "$summary" = "6 done" ] || { echo "FAIL: the summary over two hosts is '$summary'"; cat "$out/sshd.log"; exit 1; }
echo "ok: one summary counts both hosts' sessions ($summary)"

if [ "$quick" = 1 ]; then rounds=1; runs=1; else rounds=15; runs=5; fi
ssh=$(command -v ssh)
# The floor of asking two hosts at once: two plain round trips started
# together, each with its own ssh.
both="$ssh -F $out/ssh_config boxa true </dev/null & $ssh -F $out/ssh_config boxb true </dev/null; wait"
result=$("$runner" "$rounds" "$runs" /dev/null \
  "$ssh" -F "$out/ssh_config" boxa true -- /bin/sh -c "$both" -- \
  "$reader" --summary --host boxa --host boxb -- "$reader" --summary --host boxa)
echo
echo "== --summary over hosts against one ssh round trip (median seconds, ratio)"
echo "$result" | awk -v quick="$quick" '
  BEGIN { split("ssh boxa true|two ssh round trips at once|--summary --host boxa --host boxb|--summary --host boxa", name, "|") }
  NR == 1 { printf "%-36s %10.6f s\n", name[1], $2; next }
  { printf "%-36s %10.6f s  %6.2fx\n", name[NR], $2, $3; ratio[NR] = $3 }
  END {
    printf "\ntarget: two hosts at most 1.2x one ssh round trip: %.2fx: %s\n", ratio[3],
           quick == 1 ? "not judged (quick)" : (ratio[3] <= 1.2 ? "met" : "MISSED")
  }'
