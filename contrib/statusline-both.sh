#!/bin/sh
# statusline-both.sh: a status line command that feeds the host's status line
# input both to `lanternfly-indicators statusline` and to another status line
# program, and prints what the other program prints.
#
#   statusline-both.sh OTHER-PROGRAM [ARGUMENT...]
#
# The input is read once into a temporary file, and each program reads the
# same bytes from it. So the usage snapshot is written even when the other
# program never reads its input, and the other program sees the input
# exactly as the host sent it. The exit status is the other program's.
#
# lanternfly-indicators is taken from the folder of this script when it is
# there, else from PATH.

if [ "$#" -eq 0 ]; then
  echo "usage: statusline-both.sh OTHER-PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

here=$(dirname -- "$0")
if [ -x "$here/lanternfly-indicators" ]; then
  indicators="$here/lanternfly-indicators"
else
  indicators=lanternfly-indicators
fi

# Without a temporary file the other program still gets its input; only
# the usage snapshot of this run is skipped.
input=$(mktemp "${TMPDIR:-/tmp}/lanternfly-statusline.XXXXXX" 2>/dev/null) || exec "$@"
trap 'rm -f -- "$input"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cat >"$input"

"$indicators" statusline <"$input"
"$@" <"$input"
