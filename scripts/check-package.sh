#!/usr/bin/env bash
# Checks a built kfp_*.deb the way a user meets it: what it holds, that its programs run from the
# files it installs (not from a build or source tree), that its manual pages render and its bash
# completion works, and that lintian finds no errors in it.
#   scripts/check-package.sh dist/kfp_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "${1:?usage: check-package.sh PACKAGE.deb}")
failures=0
fail() { echo "check-package: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "check-package: ok: $*"; }
# A group of checks: `begin`, its checks, then `passed MESSAGE` says ok when none of them failed.
begin() { group_start=$failures; }
passed() { [ "$failures" -eq "$group_start" ] && pass "$*"; return 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-deb -f "$deb" Version)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# What the package holds.
begin
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/contents"
expected=(
  /usr/bin/kfp /usr/bin/kfp-cli /usr/bin/kfp-debug /usr/bin/hidlink-demo
  "/usr/lib/$triplet/libhidlink.so" "/usr/lib/$triplet/libhidlink.so.0"
  "/usr/lib/$triplet/libkfp_hid.so.0"
  /usr/include/kfp/link/hidlink.h /usr/include/kfp/hid/hid_device.h
  "/usr/lib/$triplet/pkgconfig/hidlink.pc"
  "/usr/lib/$triplet/kfp/keil/C51/BIN/ZTQ_Keil.dll" "/usr/lib/$triplet/kfp/keil/KORVEX/KR80.H"
  "/usr/lib/$triplet/kfp/keil/UV4/KORVEX.CDB"
  /usr/share/kfp/DEFAULTCONFIG.ini /usr/share/kfp/HID_Dongle.hex
  /usr/share/kfp/language/chinese.ini /usr/share/kfp/language/english.ini
  /usr/share/kfp/help/index.html
  /usr/lib/udev/rules.d/60-kfp-programmer.rules
  /usr/share/applications/kfp.desktop /usr/share/mime/packages/kfp-project.xml
  /usr/share/icons/hicolor/scalable/apps/kfp.svg
  /usr/share/icons/hicolor/scalable/mimetypes/application-x-kfp-project.svg
  /usr/share/metainfo/com.korvex.kfp.metainfo.xml
  /usr/share/man/man1/kfp.1.gz /usr/share/man/man1/kfp-cli.1.gz /usr/share/man/man1/kfp-debug.1.gz
  /usr/share/man/man1/hidlink-demo.1.gz /usr/share/zsh/vendor-completions/_kfp
  /usr/share/bash-completion/completions/kfp-cli
  /usr/share/doc/kfp/copyright /usr/share/doc/kfp/changelog.gz
)
for file in "${expected[@]}"; do
  grep -qx -- "$file" "$work/contents" || fail "the package lacks $file"
done
if grep -E '^/(home|tmp|work|root)/|build-|/src/' "$work/contents"; then
  fail "the package holds files from a build or source tree"
fi
passed "the package holds the programs, libraries, shipped files and desktop integration"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*libqt6*|*libqt6*libc6*) pass "Depends (from dpkg-shlibdeps): $depends" ;;
  *) fail "Depends lacks libc6 or Qt: $depends" ;;
esac
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
for file in ./postinst ./postrm ./triggers ./shlibs ./md5sums; do
  grep -qx -- "$file" <<<"$control" || fail "the control part lacks $file"
done

# The package unpacked into a temporary root, run from there with a clean home.
root=$work/root
dpkg-deb -x "$deb" "$root"

# The source tree's update key is the test key, whose private half the tests hold: a package
# that trusted it would run any installer signed with it.
test_key=$(grep -o -m 1 '[0-9a-f]\{64\}' "$(dirname "$0")/../app/update/CMakeLists.txt")
if [ -n "$test_key" ] && grep -rlq "$test_key" "$root"; then
  fail "the package trusts the test key for software updates"
else
  pass "the package does not trust the test update key"
fi
export HOME=$work/home XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_DATA_DIRS="$root/usr/share"
export LD_LIBRARY_PATH="$root/usr/lib/$triplet" PATH="$root/usr/bin:$PATH"
unset KFP_PROGRAMMER KFP_PRODUCTION_DB
mkdir -p "$HOME"
cli=$root/usr/bin/kfp-cli
config=$work/config

begin
for program in kfp kfp-cli kfp-debug hidlink-demo; do
  got=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>&1) || true
  [ "$got" = "$program $version" ] || fail "$program --version says \"$got\", not \"$program $version\""
done
passed "every program's --version is $version"

if listed=$("$cli" --config-dir "$config" --programmer virtual:state=none list 2>&1); then
  pass "kfp-cli list on the virtual programmer: $(echo "$listed" | head -n 1)"
else
  fail "kfp-cli list failed: $listed"
fi

# The shipped language tables and default settings are the unpacked ones: the English table words
# the refusal, and the login references come from the shipped DEFAULTCONFIG.ini. With the unpacked
# share/kfp moved away both are gone, so nothing was read from anywhere else.
login() { echo "not-the-password" | "$cli" --config-dir "$config" "$@" login 2>&1 || true; }
said=$(login --language english)
case "$said" in
  *"Wrong password."*) pass "the shipped English table and DEFAULTCONFIG.ini are read from the package" ;;
  *) fail "login with the shipped files said: $said" ;;
esac
mv "$root/usr/share/kfp" "$root/usr/share/kfp.away"
said=$(login --language english)
case "$said" in
  *'unknown language "english"'*) pass "without the package's share/kfp no language table is found" ;;
  *) fail "without share/kfp, --language english still worked: $said" ;;
esac
said=$(login --language chinese)
[[ "$said" == *"unknown language"* ]] || fail "without share/kfp the Chinese table was still found: $said"
mv "$root/usr/share/kfp.away" "$root/usr/share/kfp"

# A program of one's own built against the unpacked header and library through pkg-config finds
# the virtual programmer.
cat > "$work/own.c" <<'C'
#include <link/hidlink.h>
#include <stdio.h>
int main(void)
{
    unsigned char count = 0;
    char status[256];
    int ok = USB_EmuAllDevice(&count, status);
    printf("%d %u %s\n", ok, count, status);
    return ok ? 0 : 1;
}
C
pc_path=$root/usr/lib/$triplet/pkgconfig
if flags=$(PKG_CONFIG_PATH=$pc_path PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs hidlink) &&
  cc -o "$work/own" "$work/own.c" $flags && said=$(KFP_PROGRAMMER=virtual "$work/own") &&
  [[ "$said" == "1 1 ok"* ]]; then
  pass "a program built with pkg-config's hidlink flags finds the virtual programmer: $said"
else
  fail "building or running a program against libhidlink failed (${said:-no output})"
fi

# Without --language or a saved choice, kfp-cli speaks the locale's language.
begin
for row in "en_US.UTF-8:Programmer 0 connected" "C:Programmer 0 connected" "zh_CN.UTF-8:编程器 0 连接成功"; do
  locale=${row%%:*} expected=${row#*:}
  first=$(env -u LC_ALL -u LC_MESSAGES LANG="$locale" "$cli" --config-dir "$work/fresh-$locale" \
    --programmer virtual:state=none blank-check 2>&1 | head -n 1) || true
  [[ "$first" == *"$expected"* ]] || fail "under LANG=$locale the first log line is \"$first\""
done
passed "kfp-cli follows the locale: English under en_US and C, Chinese under zh_CN"

# Manual pages render, and kfp-cli's page carries its options.
begin
for page in kfp kfp-cli kfp-debug hidlink-demo; do
  file=$root/usr/share/man/man1/$page.1.gz
  if [ -f "$file" ] && text=$(MANWIDTH=80 man -l "$file" 2>"$work/man.err") && [ -n "$text" ]; then
    [ -s "$work/man.err" ] && fail "man -l $page: $(cat "$work/man.err")"
    if [ "$page" = kfp-cli ]; then
      for option in --production-db --language --all-devices; do
        grep -q -- "$option" <<<"$text" || fail "kfp-cli(1) does not mention $option"
      done
    fi
  else
    fail "man -l $page does not render"
  fi
done
passed "manual pages render"

# The bash completion completes a model name, asking the unpacked kfp-cli.
completion=$root/usr/share/bash-completion/completions/kfp-cli
if [ -f "$completion" ]; then
  models=$(bash -c '
    source /usr/share/bash-completion/bash_completion 2>/dev/null || true
    source "$1"
    COMP_WORDS=(kfp-cli --model KR80B); COMP_CWORD=2; COMP_LINE="kfp-cli --model KR80B"
    COMP_POINT=${#COMP_LINE}
    func=$(complete -p kfp-cli | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$func" kfp-cli KR80B --model
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
  grep -qx KR80B10S <<<"$models" && pass "bash completes --model KR80B to KR80B10S" ||
    fail "bash completion of --model KR80B gave: $models"
else
  fail "no bash completion"
fi

# The desktop entry and the AppStream metadata as the unpacked package holds them.
begin
desktop-file-validate "$root/usr/share/applications/kfp.desktop" ||
  fail "desktop-file-validate finds faults in kfp.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.korvex.kfp.metainfo.xml" ||
  fail "appstreamcli finds faults in the metainfo"
passed "desktop entry and AppStream metadata validate"

# lintian: no errors; warnings are printed for the record.
if lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1; then
  pass "lintian: no errors"
else
  fail "lintian found errors"
fi
sed 's/^/  lintian: /' "$work/lintian"

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed for $deb" >&2
  exit 1
fi
echo "check-package: $deb passed"
