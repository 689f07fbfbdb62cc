# make_store STORE N: a store of N sessions at STORE, made of files as the
# hook ($hook) writes them: the hook writes one per state, the rest are
# copies with their own ids. Each session has a context file naming a host
# that runs (the one of the hook's prompt run, a process above the script
# that sources this), so that readers look up every host process. Sourced
# after reader_preamble.sh (sessions_bench.sh, watch_incremental.sh).
make_store() {
  local store=$1 n=$2 state
  rm -rf "$store"
  mkdir -p "$store/sessions" "$store/h"
  for state in PreToolUse PermissionRequest Stop UserPromptSubmit; do
    HOME="$store/h" "$hook" <<<"{\"session_id\":\"t-$state\",\"cwd\":\"/home/dev/src/app\",\"hook_event_name\":\"$state\",\"tool_name\":\"Bash\"}"
  done
  python3 - "$store" "$n" <<'PY'
import os, sys
store, n = sys.argv[1], int(sys.argv[2])
made = os.path.join(store, "h", ".lanternfly", "indicators", "sessions")
templates = [open(os.path.join(made, f), "rb").read() for f in sorted(os.listdir(made))]
context = open(os.path.join(made, "..", "context", "t-UserPromptSubmit.json"), "rb").read()
os.makedirs(os.path.join(store, "context"), exist_ok=True)
def with_id(text, sid):
    start = text.index(b'"sessionId": "') + 14
    end = text.index(b'"', start)
    return text[:start] + sid + text[end:]
for i in range(n):
    sid = b"%08x-ceea-467f-a0e6-7a5c2b1d9e3f" % i
    with open(os.path.join(store, "sessions", sid.decode() + ".json"), "wb") as f:
        f.write(with_id(templates[i % len(templates)], sid))
    with open(os.path.join(store, "context", sid.decode() + ".json"), "wb") as f:
        f.write(with_id(context, sid))
PY
  rm -rf "$store/h"
}
