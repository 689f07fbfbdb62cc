#!/usr/bin/env bash
# The cost of lanternfly-sessions --prune --dry-run over stores of 1,000,
# 10,000 and 100,000 sessions, each with its context file: half of them
# gone (their host's start does not match), half live, plus as many
# context files without a session. A dry run judges every file as a prune
# does and removes nothing, so every run sees the same store.
#
#   bench/prune_bench.sh           the full run (a few minutes)
#   bench/prune_bench.sh --quick   one round, and a check that the dry run
#                                  names every gone session; no timing is
#                                  judged
set -euo pipefail
source "$(dirname "$0")/reader_preamble.sh"
out=${BENCH_OUT:-$top/build/bench-out}/prune
cpu=${BENCH_CPU:-$(( $(nproc) - 1 ))}
mkdir -p "$out"
require_programs "" "$hook" "$reader" "$runner"

sizes="1000 10000 100000"
[ "$quick" = 1 ] && sizes="1000 10000"
export HOME="$out/home"
rm -rf "$HOME"
mkdir -p "$HOME"
# The pattern: a session and context file the hook writes, with this
# script's shell as the live host.
printf '%s' '{"session_id":"pattern","cwd":"/home/dev/src/app","hook_event_name":"UserPromptSubmit","prompt":"Run the tests"}' | "$hook"
pattern="$HOME/.lanternfly/indicators"
for n in $sizes; do
  store="$out/store-$n"
  rm -rf "$store"
  python3 - "$pattern" "$store" "$n" <<'PY'
import os, sys
pattern, store, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
session = open(os.path.join(pattern, "sessions", "pattern.json"), "rb").read()
context = open(os.path.join(pattern, "context", "pattern.json"), "rb").read()
gone = context.replace(b'"hostStarted": "', b'"hostStarted": "9')
for folder in ("sessions", "context"):
    os.makedirs(os.path.join(store, folder), exist_ok=True)
for i in range(n):
    sid = b"%08x-ceea-467f-a0e6-7a5c2b1d9e3f" % i
    name = sid.decode() + ".json"
    with open(os.path.join(store, "sessions", name), "wb") as f:
        f.write(session.replace(b"pattern", sid))
    with open(os.path.join(store, "context", name), "wb") as f:
        f.write((gone if i % 2 else context).replace(b"pattern", sid))
    with open(os.path.join(store, "context", "orphan-" + name), "wb") as f:
        f.write(context.replace(b"pattern", b"orphan-" + sid))
PY
  named=$("$reader" --store "$store" --prune --dry-run | grep -c '/sessions/' || true)
  [ "$named" = $(( n / 2 )) ] || { echo "FAIL: the dry run names $named of $(( n / 2 )) gone sessions"; exit 1; }
done
echo "ok: a dry run names every gone session of stores of $sizes"

if [ "$quick" = 1 ]; then rounds=1; runs=1; else rounds=5; runs=3; fi
commands=()
for n in $sizes; do
  [ ${#commands[@]} -gt 0 ] && commands+=(--)
  commands+=("$reader" --store "$out/store-$n" --prune --dry-run)
done
result=$(taskset -c "$cpu" "$runner" -c "$cpu" "$rounds" "$runs" /dev/null "${commands[@]}")
echo
echo "== --prune --dry-run (median seconds)"
echo "$result" | awk -v sizes="$sizes" '
  BEGIN { split(sizes, n, " ") }
  { seconds[NR] = $2; printf "%-28s %10.3f s\n", n[NR] " sessions", $2 }
  END {
    for (i = 2; i <= NR; ++i) {
      printf "growth %s -> %s: %.1fx for %.0fx the sessions\n", n[i - 1], n[i],
             seconds[i] / seconds[i - 1], n[i] / n[i - 1]
    }
  }'
