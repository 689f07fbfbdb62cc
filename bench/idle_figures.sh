# The common measuring of the idle benchmarks (notify_idle.sh,
# watch_hosts_idle.sh), sourced after reader_preamble.sh: every process
# started through it is stopped at exit, and idle_figures tells what one
# process cost while nothing happened.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# figures PID: "<voluntary switches of all its threads> <utime+stime ticks>"
figures() {
  local switches ticks
  switches=$(cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ {sum += $2} END {print sum + 0}')
  ticks=$(awk '{print $14 + $15}' "/proc/$1/stat")
  echo "$switches $ticks"
}

# idle_figures PID SETTLE SECONDS: lets PID settle for SETTLE seconds, then
# prints "<wake-ups> <CPU ticks>" of the next SECONDS and stops it.
idle_figures() {
  local s0 t0 s1 t1
  sleep "$2"
  read -r s0 t0 <<<"$(figures "$1")"
  sleep "$3"
  read -r s1 t1 <<<"$(figures "$1")"
  kill "$1"
  echo "$((s1 - s0)) $((t1 - t0))"
}
