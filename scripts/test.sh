#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test,
# builds the Debian package and checks it, then builds the fuzz targets with clang and runs each
# for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

build=${KFP_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKFP_SANITIZE="address;undefined" -DKFP_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The Debian package, from its own clean Release build, checked as a user meets it.
packages=${KFP_PACKAGE_OUT_DIR:-build-test-package}
rm -rf "$packages"
KFP_PACKAGE_OUT_DIR=$packages scripts/package.sh
scripts/check-package.sh "$packages"/kfp_*.deb

fuzz=${KFP_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKFP_SANITIZE="address;undefined" -DKFP_FUZZ=ON -DKFP_BUILD_TESTS=OFF
cmake --build "$fuzz" --target kfp_fuzzers
ctest --test-dir "$fuzz" --output-on-failure -j "$jobs"
