#!/usr/bin/env bash
# The bash completion, loaded into a real bash with bash-completion, completes command lines of
# the built programs (found through PATH) in a folder with files of every kind.
# Usage: completion_test.sh COMPLETION-SCRIPT PROGRAM-FOLDER
script=$1
export PATH="$(cd "$2" && pwd):$PATH"
if ! source /usr/share/bash-completion/bash_completion 2>/dev/null; then
  echo "bash-completion is not installed: skipped"
  exit 77
fi
source "$script" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$work/files"
cd "$work/files" || exit 1
touch app.prj other.prj flash.hex flash.ihx flash.bin FLASH.HEX data.dee notes.txt table.csv

# Splits the line into COMP_WORDS as readline does (blanks, and "=" as a word of its own; a
# backslash keeps the next character), the cursor at the end.
set_line() {
  local line=$1 word='' c i
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == '\' ]]; then
      word+=$c${line:i+1:1}
      ((i++))
    elif [[ $c == ' ' ]]; then
      [[ $word ]] && COMP_WORDS+=("$word")
      word=''
    elif [[ $c == '=' ]]; then
      [[ $word ]] && COMP_WORDS+=("$word")
      COMP_WORDS+=("=")
      word=''
    else
      word+=$c
    fi
  done
  [[ $word || $line != *= ]] && COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# line | exact: the sorted candidates joined by ";" | or "has:" candidates that must be among them
cases=(
  'kfp-cli --model KR80B|KR80B10S'
  'kfp-cli --model=KR80R|KR80R20S'
  'kfp-cli pro|production;program;project'
  'kfp-cli config |read;set;show;write'
  'kfp-cli erase |all;dee;pee'
  'kfp-cli --language |chinese;english'
  'kfp-cli --lang|--language'
  'kfp-cli --programmer |usb;virtual;virtual:'
  'kfp-cli --device 1 --programmer virt|virtual;virtual:'
  'kfp-cli program |app.prj;other.prj'
  'kfp-cli --json project info |app.prj;other.prj'
  'kfp-cli write pee |flash.bin;flash.hex;flash.ihx'
  'kfp-cli --dee |data.dee'
  'kfp-cli --model KR80M21K config set HIRC\ F|HIRC\ Frequency='
  'kfp-cli --model KR80M21K config set HIRC\ Frequency=1|12MHz'
  'kfp-cli config set --model KR80M21K LIRC=|off;on'
  'kfp-cli --model KR80M21K config set |has:HIRC=;HIRC\ Frequency=;XTAL='
  'kfp --no|--no-update-check'
  'kfp |app.prj;other.prj'
  'kfp-debug |flash.bin;flash.hex;flash.ihx'
  'kfp-debug --d|--dap;--device;--directory'
)

failures=0
for entry in "${cases[@]}"; do
  line=${entry%|*}
  expected=${entry##*|}
  set_line "$line"
  COMPREPLY=()
  spec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null) || { echo "FAIL: no completion for ${COMP_WORDS[0]}"; failures=$((failures + 1)); continue; }
  function=${spec#*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd';')
  if [[ $expected == has:* ]]; then
    IFS=';' read -ra wanted <<<"${expected#has:}"
    for one in "${wanted[@]}"; do
      [[ ";$got;" == *";$one;"* ]] || { echo "FAIL: [$line] lacks \"$one\" in: $got"; failures=$((failures + 1)); }
    done
  elif [[ $got != "$expected" ]]; then
    echo "FAIL: [$line] expected \"$expected\", got \"$got\""
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "completion: ${#cases[@]} cases ok"
[ "$failures" -eq 0 ]
