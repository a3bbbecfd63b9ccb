#!/usr/bin/env bash
# Installs what is missing, builds kfp and runs it on the virtual programmer (unless
# KFP_PROGRAMMER says otherwise). Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${KFP_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
export KFP_PROGRAMMER=${KFP_PROGRAMMER:-virtual}
exec "$build/bin/hidlink-demo" "$@"
