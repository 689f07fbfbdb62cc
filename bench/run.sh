#!/usr/bin/env bash
# The benchmark harness. Builds the release executable, the references and
# the micro-benchmarks, generates realistic inputs and prints every figure
# as a ratio measured side by side in the same run: each command pinned to
# one CPU, the order rotated from round to round, the median of the rounds.
#
#   bench/run.sh           the full run (a few minutes)
#   bench/run.sh --quick   one small round of everything, and a check that
#                          every hook program writes the expected session
#                          file; no timing is judged
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
build=${BENCH_BUILD_DIR:-$top/build/release}
out=${BENCH_OUT:-$top/build/bench-out}
cpu=${BENCH_CPU:-$(( $(nproc) - 1 ))}
mkdir -p "$out"

if [ -z "${BENCH_BUILD_DIR:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
fi
ours="$build/lanternfly-indicators"
floor="$build/bench/floor"
runner="$build/bench/runner"
simd="$build/bench/ref_simdjson"
python="$here/hook.py"
jqhook="$here/hook-jq.sh"
for program in "$ours" "$floor" "$runner" "$simd"; do
  [ -x "$program" ] || { echo "missing $program (is libsimdjson-dev installed?)"; exit 1; }
done

export HOME="$out/home"
rm -rf "$HOME"
mkdir -p "$HOME/.lanternfly/indicators/sessions"
session="$HOME/.lanternfly/indicators/sessions/8f14e45f-ceea-467f-a0e6-7a5c2b1d9e3f.json"

gen() { [ -s "$out/$1.json" ] || python3 "$here/gen_event.py" "${@:2}" > "$out/$1.json"; }
gen pre pre
gen prompt prompt
gen status status
if [ "$quick" = 1 ]; then sizes="1"; else sizes="4 16 64 256"; fi
for mib in $sizes; do gen "post-$mib" post "${mib}M"; done
big=64
[ "$quick" = 1 ] && big=1
gen "escapes-$big" escapes "${big}M"
gen "patch-$big" patch "${big}M"

# The hook programs must all leave the same session file.
check() {
  local input=$1 expected="" program text
  for program in "$ours" "$floor" "$simd" "$python" "$jqhook"; do
    rm -f "$session"
    "$program" < "$input"
    text=$(sed 's/"updatedUtc": "[^"]*"/"updatedUtc": TS/' "$session")
    if [ -z "$expected" ]; then
      expected=$text
    elif [ "$text" != "$expected" ]; then
      echo "FAIL: $program wrote a different session file for $input"
      exit 1
    fi
  done
  echo "ok: every hook program writes the same session file for $(basename "$input")"
}
check "$out/pre.json"
for mib in $sizes; do check "$out/post-$mib.json"; done

if [ "$quick" = 1 ]; then rounds=1; runs=1; else rounds=20; runs=20; fi
# runner prints: program, median seconds, median ratio to the first, peak KiB.
side_by_side() { taskset -c "$cpu" "$runner" -c "$cpu" "$@"; }
ratio_of() { awk -v p="$1" '$1 == p { print $3 }'; }
field() { awk -v p="$1" -v f="$2" '$1 == p { print $f }'; }

echo
echo "== start-up: a ~2 KB PreToolUse event, session file present"
hook=$(side_by_side "$rounds" "$runs" "$out/pre.json" "$floor" -- "$ours")
echo "$hook"
echo "-- what a user would otherwise run, on the same event:"
if [ "$quick" = 1 ]; then r1=1; else r1=20; fi
side_by_side "$r1" 5 "$out/pre.json" "$ours" -- "$python" -- "$jqhook"
if [ "$quick" = 0 ] && command -v hyperfine >/dev/null; then
  echo "-- hyperfine, through a shell (absolute times, shell start-up subtracted):"
  taskset -c "$cpu" hyperfine --style basic --warmup 5 --runs 100 \
    "$floor < $out/pre.json" "$ours < $out/pre.json" 2>&1 | grep -E "Benchmark|Time"
fi
echo "== start-up: a ~2 KB UserPromptSubmit event with a prompt (session and context files present)"
"$ours" < "$out/prompt.json"
prompt=$(side_by_side "$rounds" "$runs" "$out/pre.json" "$ours" -- "<$out/prompt.json" "$ours")
echo "$prompt"
echo "== start-up: a ~1.5 KB status line input"
status=$(side_by_side "$rounds" "$runs" "$out/status.json" "$floor" statusline -- "$ours" statusline)
echo "$status"

input_kib=$(( $(stat -c %s "$out/post-$big.json") / 1024 ))
cat=$(command -v cat)
echo "== in-memory validation of a ${big} MiB event, every path beside memchr"
if [ "$quick" = 1 ]; then r0=1; else r0=15; fi
scan=$(taskset -c "$cpu" "$build/bench/scan_bench" "$r0" "$out/post-$big.json" "$out/escapes-$big.json" \
  "$out/patch-$big.json")
echo "$scan"
gbps() { awk -v f="$1" -v p="$2" -F '\t' '$1 ~ f && $2 == p { split($3, v, " "); print v[1] }'; }
nspt() { awk -v f="$1" -v p="$2" -F '\t' '$1 ~ f && $2 == p { split($5, v, " "); print v[1] }'; }
fastest=$(echo "$scan" | awk -F '\t' '$2 != "memchr" { p = $2 } END { print p }')

echo "== a ${big} MiB PostToolUse event from a file, then from a pipe, beside cat"
if [ "$quick" = 1 ]; then r2=1; else r2=20; fi
from_file=$(side_by_side "$r2" 1 "$out/post-$big.json" "$cat" -- "$ours" -- "$simd")
echo "$from_file"
from_pipe=$(side_by_side -p "$r2" 1 "$out/post-$big.json" "$cat" -- "$ours" -- "$simd")
echo "$from_pipe"
echo "-- /usr/bin/time -v, from a file:"
/usr/bin/time -v "$ours" < "$out/post-$big.json" 2>&1 | grep -E "Maximum resident|Elapsed" || true

echo "== a ${big} MiB token-dense PostToolUse event (a structured patch) from a file, then a pipe"
dense_file=$(side_by_side "$r2" 1 "$out/patch-$big.json" "$cat" -- "$ours" -- "$simd")
echo "$dense_file"
dense_pipe=$(side_by_side -p "$r2" 1 "$out/patch-$big.json" "$cat" -- "$ours" -- "$simd")
echo "$dense_pipe"

# System calls of one small run, beside the floor's; strace counts them
# (exit_group included), skipped without it.
syscalls=""
floor_syscalls=""
if command -v strace >/dev/null; then
  echo "== system calls of a PreToolUse run (session file present), from a file"
  count_calls() { strace -f -c -o "$out/strace.txt" "$@" < "$out/pre.json" && awk '$NF == "total" { print $4 }' "$out/strace.txt"; }
  floor_syscalls=$(count_calls "$floor")
  syscalls=$(count_calls "$ours")
  echo "floor $floor_syscalls, lanternfly-indicators $syscalls"
  strace -f -c -o "$out/strace.txt" "$ours" < "$out/pre.json"
  sed -n '3,$p' "$out/strace.txt"
else
  echo "== system calls: skipped (needs strace)"
fi

# The Windows executable under wine beside a trivial mingw program that
# makes the same calls; needs mingw-w64 and wine, skipped without them.
wine=${BENCH_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wine_hook=""
if command -v x86_64-w64-mingw32-gcc >/dev/null && [ -x "$wine" ]; then
  echo "== under wine: a hook run of the .exe beside a trivial mingw program"
  mingw=${BENCH_MINGW_BUILD_DIR:-$top/build/mingw}
  if [ -z "${BENCH_MINGW_BUILD_DIR:-}" ]; then
    cmake --preset mingw >/dev/null
    cmake --build "$mingw" --target lanternfly-indicators >/dev/null
  fi
  x86_64-w64-mingw32-gcc -O2 -static -o "$out/floor_win32.exe" "$here/floor_win32.c"
  export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8 USER=lanternfly-bench
  WINE="$wine" "$top/cmake/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true
  mkdir -p "$WINEPREFIX/drive_c/users/$USER"
  # A persistent server, so that every run finds it warm; it ends itself
  # ten seconds after the last run.
  "$(dirname "$wine")/wineserver" -p10 </dev/null >/dev/null 2>&1 || true
  "$wine" "$mingw/lanternfly-indicators.exe" < "$out/pre.json"
  wine_hook=$(side_by_side "$rounds" 5 "$out/pre.json" "$wine" "$out/floor_win32.exe" -- \
    "$wine" "$mingw/lanternfly-indicators.exe")
  echo "$wine_hook" | sed "s|^$wine\t|wine |"
else
  echo "== under wine: skipped (needs x86_64-w64-mingw32-gcc and wine64)"
fi

echo "== growth: wall time against event size"
if [ "$quick" = 1 ]; then r3=1; else r3=5; fi
: > "$out/growth.tsv"
for mib in $sizes; do
  line=$(side_by_side "$r3" 1 "$out/post-$mib.json" "$ours" -- "$floor" -- "$simd" -- "$python" -- "$cat")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$mib" \
    "$(echo "$line" | field "$ours" 2)" "$(echo "$line" | field "$floor" 2)" \
    "$(echo "$line" | field "$simd" 2)" "$(echo "$line" | field "$python" 2)" \
    "$(echo "$line" | field "$cat" 2)" >> "$out/growth.tsv"
done
cat "$out/growth.tsv"
if command -v gnuplot >/dev/null; then
  gnuplot <<PLOT
set terminal pngcairo size 900,600 noenhanced
set output "$out/growth.png"
set title "Hook run on a PostToolUse event from a file: wall time against event size"
set xlabel "event size (MiB)"
set ylabel "wall time (s)"
set logscale xy
set key left top
set grid
plot "$out/growth.tsv" using 1:2 with linespoints title "lanternfly-indicators", \
     "" using 1:3 with linespoints title "static C floor", \
     "" using 1:4 with linespoints title "simdjson", \
     "" using 1:5 with linespoints title "Python script", \
     "" using 1:6 with linespoints title "cat to /dev/null"
PLOT
  echo "plot: $out/growth.png"
fi

echo "== reader and writer throughput (Google Benchmark)"
if [ -x "$build/bench/micro_bench" ]; then
  if [ "$quick" = 1 ]; then min="--benchmark_min_time=0.01"; else min="--benchmark_min_time=0.5"; fi
  taskset -c "$cpu" "$build/bench/micro_bench" "$min" 2>/dev/null | grep BM_
fi

echo
echo "== figures"
# Under wine both commands are the wine loader: the first line is the floor,
# the second the executable.
wine_ratio=$(echo "$wine_hook" | awk 'NR == 2 { print $3 }')
wine_rss=$(echo "$wine_hook" | awk 'NR == 1 { f = $4 } NR == 2 && f > 0 { print $4 / f }')
awk -v hook="$(echo "$hook" | ratio_of "$ours")" \
    -v status="$(echo "$status" | ratio_of "$ours")" \
    -v prompt="$(echo "$prompt" | ratio_of "<$out/prompt.json")" \
    -v file="$(echo "$from_file" | ratio_of "$ours")" \
    -v pipe="$(echo "$from_pipe" | ratio_of "$ours")" \
    -v fileSimd="$(echo "$from_file" | field "$ours" 2) $(echo "$from_file" | field "$simd" 2)" \
    -v pipeSimd="$(echo "$from_pipe" | field "$ours" 2) $(echo "$from_pipe" | field "$simd" 2)" \
    -v rssfile="$(echo "$from_file" | field "$ours" 4)" \
    -v rsspipe="$(echo "$from_pipe" | field "$ours" 4)" \
    -v denseFile="$(echo "$dense_file" | ratio_of "$ours")" \
    -v densePipe="$(echo "$dense_pipe" | ratio_of "$ours")" \
    -v denseNs="$(echo "$scan" | nspt "patch-$big" "$fastest")" \
    -v syscalls="$syscalls" -v floorSyscalls="$floor_syscalls" \
    -v real="$(echo "$scan" | gbps "post-$big" "$fastest")" \
    -v escapes="$(echo "$scan" | gbps "escapes-$big" "$fastest")" \
    -v path="$fastest" -v wine="${wine_ratio:-}" -v winerss="${wine_rss:-}" \
    -v input="$input_kib" -v quick="$quick" -v big="$big" \
    -f /dev/stdin "$out/growth.tsv" <<'AWK'
{ size[NR] = $1; t[NR] = $2 }
END {
  growth = (t[NR] / size[NR]) / (t[1] / size[1])
  split(fileSimd, fs, " "); split(pipeSimd, ps, " ")
  printf "%-52s %8.3f  (at least 3.5)\n", "in-memory validation, " big " MiB event, GB/s (" path ")", real
  printf "%-52s %8.3f  (at least 2)\n", "in-memory validation, escape-heavy, GB/s (" path ")", escapes
  printf "%-52s %8.3f  (at most 1.02)\n", "hook run / static floor", hook
  printf "%-52s %8.3f  (at most 1.15)\n", "hook run with a prompt / PreToolUse hook run", prompt
  printf "%-52s %8.3f  (at most 1.02)\n", "status line run / static floor", status
  printf "%-52s %8.3f  (at most 2.5)\n", big " MiB event from a file / cat", file
  printf "%-52s %8.3f  (at most 2.5)\n", big " MiB event from a pipe / cat | cat", pipe
  printf "%-52s %8.3f  (at most 1.05)\n", "peak memory / input size, file", rssfile / input
  printf "%-52s %8.3f  (at most 1.05)\n", "peak memory / input size, pipe", rsspipe / input
  printf "%-52s %8.3f  (at most 2.5)\n", "token-dense " big " MiB event from a file / cat", denseFile
  printf "%-52s %8.3f  (at most 2.5)\n", "token-dense " big " MiB event from a pipe / cat | cat", densePipe
  printf "%-52s %8.3f\n", "in-memory validation, token-dense, ns per token (" path ")", denseNs
  if (syscalls != "")
    printf "%-52s %8d  (the floor: %d)\n", "system calls of a small hook run", syscalls, floorSyscalls
  printf "%-52s %8.3f  (at most 0.8)\n", big " MiB event from a file / simdjson", fs[1] / fs[2]
  printf "%-52s %8.3f  (at most 0.8)\n", big " MiB event from a pipe / simdjson", ps[1] / ps[2]
  printf "%-52s %8.3f  (at most 1.2)\n", "time per MiB, largest / smallest size", growth
  if (wine != "") {
    printf "%-52s %8.3f  (at most 1.5)\n", "wine: hook run of the .exe / trivial mingw program", wine
    printf "%-52s %8.3f  (at most 2)\n", "wine: peak memory / trivial mingw program", winerss
  }
  if (quick) print "(quick mode: one round, small inputs; the figures are not judged)"
}
AWK
