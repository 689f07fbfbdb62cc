#!/bin/sh
# The hook job as a user would script it with jq: one jq call reads the
# event and prints the session file's name and document, the shell checks
# the stored time and replaces the file through a temporary file. Handles
# the events that the benchmark sends (tool events: state "working", the
# tool name as detail).
set -eu
stamp=$(date -u +%Y-%m-%dT%H:%M:%S.%N | cut -c1-27)Z
folder="$HOME/.lanternfly/indicators/sessions"
out=$(jq -r -j --arg stamp "$stamp" '
  def text: if type == "string" then tojson else "null" end;
  select((.session_id | type) == "string" and .session_id != "" and
         (.hook_event_name | type) == "string" and .hook_event_name != "")
  | .session_id, "\n",
    "{\r\n  \"sessionId\": \(.session_id | text),\r\n  \"state\": \"working\",\r\n",
    "  \"cwd\": \(.cwd | text),\r\n  \"transcriptPath\": \(.transcript_path | text),\r\n",
    "  \"event\": \(.hook_event_name | text),\r\n  \"detail\": \(.tool_name | text),\r\n",
    "  \"updatedUtc\": \"\($stamp)\"\r\n}"')
[ -n "$out" ] || exit 0
id=${out%%
*}
mkdir -p "$folder"
path="$folder/$id.json"
if [ -f "$path" ]; then
  stored=$(jq -r '.updatedUtc // ""' "$path" 2>/dev/null || true)
  if [ "$stored" \> "$stamp" ]; then exit 0; fi
fi
printf '%s' "${out#*
}" > "$path.$$.tmp"
mv -f "$path.$$.tmp" "$path"
