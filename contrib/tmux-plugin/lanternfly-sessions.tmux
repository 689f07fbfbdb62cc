#!/usr/bin/env bash
# The tmux plugin of lanternfly-sessions: the summary of the sessions in the
# status line, a key for the session that has waited longest for you and a
# key for the live view in a popup. tmux runs this file (run-shell, or the
# tmux plugin manager), and it sets up the server that runs it through the
# tmux command. Set the options below before it runs.
#
#   @lanternfly-sessions-command         the reader's path; without it, the reader
#                                        is looked for on tmux's PATH
#   @lanternfly-sessions-summary-format  the summary's --format (default: the reader's)
#   @lanternfly-sessions-hosts           hosts, apart by blanks, for --host of all three
#   @lanternfly-sessions-position        where the summary goes when #{lanternfly_sessions}
#                                        is in neither status-left nor status-right:
#                                        "start" (default) or "end" of status-right, or "none"
#   @lanternfly-sessions-focus-key       prefix key: the session that has waited longest (a)
#   @lanternfly-sessions-watch-key       prefix key: the live view in a popup (W)
#   @lanternfly-sessions-popup-size      the popup's width and height (80%)
#
# A key set to "none" is not bound. Values are only ever passed as single
# arguments, and quoted for the shell where a shell runs them; nothing the
# user set is evaluated here.
set -u

readonly placeholder='#{lanternfly_sessions}'
# The summary as it goes into the status line: the reader's quoted path and
# the arguments live in options of their own, so that any path fits.
readonly summary_call='#(#{@lanternfly-sessions-quoted-command} --summary#{@lanternfly-sessions-quoted-summary-arguments})'

# option NAME DEFAULT: the global option NAME, or DEFAULT when it is unset or empty.
option() {
  local value
  value=$(tmux show-option -gqv "$1")
  printf '%s' "${value:-$2}"
}

# say TEXT: one message in the status line. With no client attached (tmux
# is reading its configuration as it starts), the message waits in an
# option for the first client, shown by a hook that then removes itself.
say() {
  local text="lanternfly-sessions: $1" hook='client-session-changed[7040]'
  if [[ -n $(tmux list-clients -F x 2>/dev/null) ]]; then
    # display-message expands formats, and option values go in as they are.
    tmux set-option -gq @lanternfly-sessions-message "$text" \; \
      display-message '#{@lanternfly-sessions-message}'
  else
    tmux set-option -gq @lanternfly-sessions-message "$text" \; \
      set-hook -g "$hook" "display-message '#{@lanternfly-sessions-message}' ; set-hook -gu '$hook'"
  fi
}

# shell_quoted TEXT: TEXT as one word for sh, in single quotes.
shell_quoted() {
  local text=$1 quoted="'"
  while [[ $text == *"'"* ]]; do
    quoted+="${text%%"'"*}'\\''"
    text=${text#*"'"}
  done
  printf '%s' "$quoted$text'"
}

# format_escaped TEXT: TEXT for a place where tmux expands formats, which
# would read a # in it as the start of one.
format_escaped() {
  local text=$1 escaped=""
  while [[ $text == *"#"* ]]; do
    escaped+="${text%%"#"*}##"
    text=${text#*"#"}
  done
  printf '%s' "$escaped$text"
}

# replaced TEXT FROM TO: TEXT with every FROM in it replaced by TO.
replaced() {
  local text=$1 from=$2 to=$3 result=""
  while [[ -n $from && $text == *"$from"* ]]; do
    result+="${text%%"$from"*}$to"
    text=${text#*"$from"}
  done
  printf '%s' "$result$text"
}

# The folder of this file, through any symbolic links to it.
plugin_folder() {
  local file
  file=$(readlink -f -- "${BASH_SOURCE[0]}" 2>/dev/null) || file=${BASH_SOURCE[0]}
  cd -P -- "$(dirname -- "$file")" && pwd -P
}

# find_reader: sets reader to the reader's path and succeeds, or sets reason
# and fails. A full path set by the user is taken as it is (a leading ~/
# stands for the home folder); otherwise tmux's PATH, and then the bin folder of the
# prefix this file was installed under (share/lanternfly-indicators/tmux).
find_reader() {
  local wanted folder
  wanted=$(option @lanternfly-sessions-command "")
  if [[ -n $wanted ]]; then
    # shellcheck disable=SC2088 # a literal ~/, which tmux leaves as it is
    [[ $wanted == "~/"* ]] && wanted=$HOME/${wanted#"~/"}
    # tmux runs the commands from other folders than this one: a relative
    # path would name another file there.
    if [[ $wanted == /* && -f $wanted && -x $wanted ]]; then
      reader=$wanted
      return 0
    fi
    reason="@lanternfly-sessions-command is $wanted, which is not the full path of an executable file"
    return 1
  fi
  if reader=$(type -P lanternfly-sessions); then
    [[ $reader == /* ]] || reader=$PWD/$reader
    return 0
  fi
  folder=$(plugin_folder)
  if [[ $folder == */share/lanternfly-indicators/tmux ]]; then
    reader=${folder%/share/lanternfly-indicators/tmux}/bin/lanternfly-sessions
    [[ -f $reader && -x $reader ]] && return 0
  fi
  reason="lanternfly-sessions is not on tmux's PATH; set @lanternfly-sessions-command to its full path"
  return 1
}

main() {
  local reader="" reason=""
  if ! find_reader; then
    say "$reason; nothing was changed"
    return 0
  fi
  local command format hosts=() host remote="" arguments=""
  command=$(shell_quoted "$reader")
  # Hosts are words apart, split here without any expansion.
  read -r -a hosts <<<"$(option @lanternfly-sessions-hosts "")"
  for host in "${hosts[@]}"; do
    remote+=" --host $(shell_quoted "$host")"
  done
  format=$(option @lanternfly-sessions-summary-format "")
  [[ -n $format ]] && arguments=" --format $(shell_quoted "$format")"
  arguments+=$remote
  # tmux puts option values into a #() command as they are.
  tmux set-option -gq @lanternfly-sessions-quoted-command "$command" \; \
    set-option -gq @lanternfly-sessions-quoted-summary-arguments "$arguments"

  # The summary: in place of each placeholder, else once at the start or end
  # of status-right, unless an earlier run put it there already.
  local side value placed=""
  for side in status-left status-right; do
    value=$(tmux show-option -gqv "$side")
    if [[ $value == *"$placeholder"* ]]; then
      tmux set-option -gq "$side" "$(replaced "$value" "$placeholder" "$summary_call")"
      placed=yes
    elif [[ $value == *"$summary_call"* ]]; then
      placed=yes
    fi
  done
  if [[ -z $placed ]]; then
    value=$(tmux show-option -gqv status-right)
    case $(option @lanternfly-sessions-position start) in
      start) tmux set-option -gq status-right "$summary_call${value:+ $value}" ;;
      end) tmux set-option -gq status-right "${value:+$value }$summary_call" ;;
      none) ;;
      *) say "@lanternfly-sessions-position is neither start, end nor none: the summary was not added" ;;
    esac
  fi

  # The keys, in the prefix table. tmux expands formats in the command of
  # run-shell (not in the one of display-popup), and sh runs both.
  local key
  key=$(option @lanternfly-sessions-focus-key a)
  if [[ $key != none ]]; then
    tmux bind-key -T prefix -N "lanternfly-sessions: go to the session that has waited longest" \
      "$key" run-shell "$(format_escaped "$command --focus attention$remote")" ||
      say "the focus key $key could not be bound"
  fi
  key=$(option @lanternfly-sessions-watch-key W)
  if [[ $key != none ]]; then
    local size
    size=$(option @lanternfly-sessions-popup-size 80%)
    tmux bind-key -T prefix -N "lanternfly-sessions: the live view of the sessions" \
      "$key" display-popup -E -w "$size" -h "$size" "$command --watch$remote" ||
      say "the watch key $key could not be bound"
  fi
}

main
