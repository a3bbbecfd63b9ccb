#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test,
# builds the Debian package and checks it, then builds the fuzz targets with clang and runs each
# for a few seconds. Each step says how long it took.
#
# The sanitizer build optimises the programs and libraries (-O1), so faults that show only once
# the optimiser reorders code or reuses stack slots show here too (the tests' own code stays at
# -O0: optimised, it compiles twice as long), and AddressSanitizer also reports uses of a
# function's stack after it returned (a pointer kept to a caller's local). Compiles go through ccache when it is
# installed (install-deps.sh installs it): a second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
step_started=$SECONDS
step() {
  echo "test.sh: $1 took $((SECONDS - step_started)) s (total $((SECONDS - started)) s)"
  step_started=$SECONDS
}

scripts/install-deps.sh
step "installing dependencies"

# Caches hit across clones in different folders; the compiler output does not change.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

build=${KFP_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKFP_TESTS_UNOPTIMISED=ON -DKFP_SANITIZE="address;undefined" \
  -DKFP_WERROR=ON
cmake --build "$build"
step "the sanitizer build"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
step "the tests"

# The Debian package, from its own clean Release build of what it installs, checked as a user
# meets it.
packages=${KFP_PACKAGE_OUT_DIR:-build-test-package}
rm -rf "$packages"
KFP_PACKAGE_OUT_DIR=$packages scripts/package.sh
step "the package build"
scripts/check-package.sh "$packages"/kfp_*.deb
step "the package check"

# libFuzzer needs clang: only the fuzz targets and what they link are built.
fuzz=${KFP_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKFP_SANITIZE="address;undefined" -DKFP_FUZZ=ON -DKFP_BUILD_TESTS=OFF -DKFP_BUILD_EXTRAS=OFF
cmake --build "$fuzz" --target kfp_fuzzers
step "the fuzz build"
ctest --test-dir "$fuzz" --output-on-failure -j "$jobs"
step "the fuzz runs"
