# The common start of the reader's benchmarks (sessions_bench.sh, notify_idle.sh,
# watch_hosts_idle.sh, remote_bench.sh), sourced with the script's arguments: reads --quick,
# finds the build (BENCH_BUILD_DIR, or a release build made here) and the
# programs it holds. Sets here, top, quick, build, hook, reader and runner.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
build=${BENCH_BUILD_DIR:-$top/build/release}

if [ -z "${BENCH_BUILD_DIR:-}" ]; then
  (cd "$top" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi
hook="$build/lanternfly-indicators"
reader="$build/lanternfly-sessions"
runner="$build/bench/runner"

# require_programs HINT PROGRAM...: fails, naming the first one missing and
# HINT, unless every PROGRAM is executable.
require_programs() {
  local hint=$1 program
  shift
  for program in "$@"; do
    [ -x "$program" ] || { echo "missing $program$hint"; exit 1; }
  done
}
