#!/usr/bin/env bash
# The manual pages render without warnings and carry their sections, and kfp-cli's page names
# every option its --help lists (a page that drifted from the program shows here).
# Usage: man_pages_test.sh KFP-CLI PAGE.1.gz...
set -u
cli=$1
shift
if ! command -v man >/dev/null; then
  echo "man is not installed: skipped"
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "no manual pages were built (help2man missing): skipped"
  exit 77
fi

# page name -> sections it must have
declare -A sections=(
  [kfp]="NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES SEE-ALSO"
  [kfp-cli]="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT-STATUS ENVIRONMENT FILES SEE-ALSO"
  [kfp-debug]="NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES SEE-ALSO"
  [hidlink-demo]="NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT SEE-ALSO"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

render() { # page width -> text on stdout, warnings in $work/err
  MANWIDTH=$2 LC_ALL=C MANPAGER=cat PAGER=cat man --warnings -l "$1" 2>"$work/err"
}

for page in "$@"; do
  name=$(basename "$page" .1.gz)
  if [ ! -s "$page" ]; then
    fail "$name: $page is missing or empty"
    continue
  fi
  if ! render "$page" 80 >"$work/$name.txt"; then
    fail "$name: man -l failed: $(cat "$work/err")"
    continue
  fi
  [ -s "$work/err" ] && fail "$name: warnings while rendering: $(cat "$work/err")"
  [ -s "$work/$name.txt" ] || fail "$name: renders to nothing"
  for section in ${sections[$name]-}; do
    grep -q "^${section//-/ }\$" "$work/$name.txt" || fail "$name: no ${section//-/ } section"
  done
done

# Every option in kfp-cli's --help (the option column of lines that start with a dash) appears
# in its page, rendered wide so no option is broken across lines.
cli_page=""
for page in "$@"; do
  [ "$(basename "$page")" = kfp-cli.1.gz ] && cli_page=$page
done
if [ -z "$cli_page" ]; then
  fail "no kfp-cli page among: $*"
else
  render "$cli_page" 250 >"$work/kfp-cli-wide.txt"
  options=$("$cli" --help | grep -E '^ +-' | sed -E 's/  +[^-].*$//' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
  [ "$(echo "$options" | wc -l)" -ge 20 ] || fail "kfp-cli --help lists too few options: $options"
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/kfp-cli-wide.txt" ||
      fail "kfp-cli page lacks $option"
  done
fi

[ "$failures" -eq 0 ] && echo "manual pages: ok ($#)"
[ "$failures" -eq 0 ]
