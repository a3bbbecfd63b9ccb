#!/usr/bin/env bash
# Installs what is missing, builds kfp and runs it on the virtual programmer (unless
# KFP_PROGRAMMER says otherwise). Without a display it runs a short kfp-cli demo instead;
# arguments given then go to kfp-cli (e.g. scripts/run.sh list).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${KFP_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_BUILD_TESTS=OFF
cmake --build "$build"
export KFP_PROGRAMMER=${KFP_PROGRAMMER:-virtual}

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$build/bin/kfp" ]]; then
    exec "$build/bin/kfp" "$@"
fi

cli="$build/bin/kfp-cli"
if [[ $# -gt 0 ]]; then
    exec "$cli" "$@"
fi

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
# The demo's virtual chip keeps its memories in the demo folder between the commands.
if [[ "$KFP_PROGRAMMER" == virtual ]]; then
    export KFP_PROGRAMMER="virtual:state=$demo/chip"
fi
# A small program: 256 bytes as Intel HEX records of 16 bytes.
awk 'BEGIN {
    for (a = 0; a < 256; a += 16) {
        line = sprintf(":10%04X00", a); sum = 16 + int(a / 256) + a % 256
        for (i = 0; i < 16; i++) { b = (a + i) * 7 % 256; line = line sprintf("%02X", b); sum += b }
        print line sprintf("%02X", (256 - sum % 256) % 256)
    }
    print ":00000001FF"
}' > "$demo/app.hex"

step() { echo; echo "\$ kfp-cli $*"; "$cli" "$@"; }
step list
step project new "$demo/app.prj" --model KR80B10S --pee "$demo/app.hex"
step config set --project "$demo/app.prj" "WDT Function=Disable" HIRC=12MHz |
    grep -E '^(\$ |WDT Function=|HIRC=)'
step --json program "$demo/app.prj"
step read pee "$demo/back.hex"
step --json verify "$demo/app.prj"
echo
echo "read back: $(grep -c '^:10' "$demo/back.hex") records; first: $(head -1 "$demo/back.hex")"
