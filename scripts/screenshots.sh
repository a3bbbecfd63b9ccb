#!/usr/bin/env bash
# Renders the window in Chinese and English under a virtual X server (Xvfb) and saves the PNG
# files in docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${KFP_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_BUILD_TESTS=OFF
cmake --build "$build" --target kfp-screenshots
xvfb-run -a -s "-screen 0 1400x1000x24 -dpi 96" "$build/bin/kfp-screenshots" docs/screenshots
