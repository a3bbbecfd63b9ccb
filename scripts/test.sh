#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan and runs every test
# while the Debian package and the fuzz targets (clang) build beside at low priority, then checks
# the package and runs each fuzz target for a few seconds. Each step says how long it took.
#
# The sanitizer build optimises the programs and libraries (-O1), so faults that show only once
# the optimiser reorders code or reuses stack slots show here too (the tests' own code stays at
# -O0: optimised, it compiles twice as long; it also goes without UBSan, which the code under test
# keeps), and AddressSanitizer also reports uses of a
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
# Beside the sanitizer build and the tests, the Debian package (its own clean Release build of
# what it installs) and the fuzz targets (libFuzzer needs clang: only the fuzz targets and what
# they link) are built at the lowest priority. They take the cores only when the main steps leave
# them idle (links, test discovery, and tests waiting on the virtual programmer's time-outs, which
# is most of them), so they do not slow those steps down. Their output goes to a log that is shown
# when they end.
packages=${KFP_PACKAGE_OUT_DIR:-build-test-package}
fuzz=${KFP_FUZZ_BUILD_DIR:-build-fuzz}
side_log=$(mktemp "${TMPDIR:-/tmp}/kfp-side-builds.XXXXXX")
side_builds() {
  set -euo pipefail
  local t=$SECONDS
  rm -rf "$packages"
  KFP_PACKAGE_OUT_DIR=$packages scripts/package.sh
  echo "test.sh: the package build took $((SECONDS - t)) s (at low priority beside the main steps)"
  t=$SECONDS
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKFP_SANITIZE="address;undefined" -DKFP_FUZZ=ON -DKFP_BUILD_TESTS=OFF -DKFP_BUILD_EXTRAS=OFF
  cmake --build "$fuzz" --target kfp_fuzzers
  echo "test.sh: the fuzz build took $((SECONDS - t)) s (at low priority beside the main steps)"
}
export -f side_builds
export packages fuzz
# Its own process group (job control on for the one start), so that a failing step ends the
# script and the side builds with it. Not its own session: the kernel shares the CPU between
# sessions (autogroups) before it looks at nice values, so a new session would take half of it.
set -m
nice -n 19 bash -c side_builds > "$side_log" 2>&1 &
side_pid=$!
set +m
trap 'kill -- -"$side_pid" 2>/dev/null || true; rm -f "$side_log"' EXIT

# Line tables only (-g1): the sanitizers' reports still name file and line, and compiling and
# linking skip the type information nobody reads here. lld links the test programs in a third
# of the time ld.bfd takes.
lld=()
if command -v ld.lld > /dev/null; then
  lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
       -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DKFP_TESTS_UNOPTIMISED=ON -DKFP_TESTS_WITHOUT_UBSAN=ON \
  -DKFP_SANITIZE="address;undefined" -DKFP_WERROR=ON "${lld[@]}"
cmake --build "$build"
step "the sanitizer build"

ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
step "the tests"

side_status=0
wait "$side_pid" || side_status=$?
cat "$side_log"
if [ "$side_status" -ne 0 ]; then
  echo "test.sh: the package or fuzz build failed (status $side_status); its output is above" >&2
  exit "$side_status"
fi
step "waiting for the package and fuzz builds"
scripts/check-package.sh "$packages"/kfp_*.deb
step "the package check"
ctest --test-dir "$fuzz" --output-on-failure -j "$jobs"
step "the fuzz runs"
