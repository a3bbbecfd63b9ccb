#!/usr/bin/env zsh
# The zsh completion, loaded by compinit into an interactive zsh on a pseudo-terminal, completes
# command lines of the built programs (found through PATH) in a folder with files of every kind:
# each line is typed, Tab pressed, and the line it became is read back.
# Usage: zsh_completion_test.zsh COMPLETION-FILE PROGRAM-FOLDER
zmodload zsh/zpty || exit 77
completion=${1:A}
path=(${2:A} $path)

work=$(mktemp -d)
# Removed at the end, not by an exit hook: the shells zpty forks would run it too.
mkdir -p $work/functions $work/files
cp $completion $work/functions/_kfp
cd $work/files || exit 1
touch app.prj flash.hex data.dee notes.txt

# line typed | the line after Tab
cases=(
  'kfp-cli --model KR80B|kfp-cli --model KR80B10S '
  'kfp-cli progr|kfp-cli program '
  'kfp-cli program |kfp-cli program app.prj '
  'kfp-cli write pee |kfp-cli write pee flash.hex '
  'kfp-cli --dee |kfp-cli --dee data.dee '
  'kfp-cli --model KR80M21K config set HIRC\ F|kfp-cli --model KR80M21K config set HIRC\ Frequency='
  'kfp-cli --model KR80M21K config set HIRC\ Frequency=1|kfp-cli --model KR80M21K config set HIRC\ Frequency=12MHz '
  'kfp-cli --lang|kfp-cli --language '
  'kfp-debug --dir|kfp-debug --directory '
  'kfp-debug --no-|kfp-debug --no-start '
  'kfp-debug --ve|kfp-debug --version '
  'kfp |kfp app.prj '
)

failures=0
for entry in $cases; do
  typed=${entry%%|*}
  wanted=${entry#*|}
  rm -f $work/buffer
  zpty -d kfp 2>/dev/null
  zpty kfp "env HOME=$work XDG_CONFIG_HOME=$work/config PS1='%% ' zsh -f -i"
  zpty -w kfp "fpath=($work/functions \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump"
  zpty -w kfp "dump() { print -r -- \"\$BUFFER\" > $work/buffer }; zle -N dump; bindkey '^Xd' dump"
  # Typing starts once the shell has read the lines above and waits at its prompt again.
  zpty -w kfp 'print RE""ADY'
  zpty -r -m kfp setup '*READY*' || { print "FAIL: the shell did not start"; (( failures++ )); continue }
  sleep 0.5
  # The line editor reads the keys in order: the dump runs after the completion has finished.
  zpty -w -n kfp "$typed"$'\t\C-Xd'
  for i in {1..100}; do [[ -s $work/buffer ]] && break; sleep 0.1; done
  got=''
  [[ -f $work/buffer ]] && IFS= read -r got <$work/buffer
  zpty -d kfp
  if [[ $got != $wanted ]]; then
    print -r -- "FAIL: [$typed] expected [$wanted], got [$got]"
    (( failures++ ))
  fi
done
rm -rf $work
(( failures == 0 )) && print "zsh completion: ${#cases} cases ok"
(( failures == 0 ))
