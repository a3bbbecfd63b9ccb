#!/usr/bin/env bash
# Builds the Debian package kfp_<version>_<arch>.deb from a clean Release build: programs built
# with Debian's hardening flags, installed under /usr, dependencies computed by dpkg-shlibdeps.
# The package lands in dist/ (or $KFP_PACKAGE_OUT_DIR); extra arguments go to cmake.
# The software update trusts version files signed with the key in $KFP_UPDATE_PUBLIC_KEY (the
# release key's public half, hex). Without it the package offers no software update at all: the
# source tree's default key is the test key, whose private half is public in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${KFP_PACKAGE_BUILD_DIR:-build-package}
out=$(realpath -m "${KFP_PACKAGE_OUT_DIR:-dist}")

# The changelog's date and the files' times come from the last commit, so a package built twice
# from one commit comes out the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's compiler and linker flags (fortify, stack protector, relro, now). CMake takes CFLAGS,
# CXXFLAGS and LDFLAGS from the environment when a build folder is first configured; it has no
# CPPFLAGS, so the preprocessor flags join the compiler flags. Without -g: the packaged files are
# stripped and no debug-symbol package is made, so debug information would only cost build time.
export DEB_CFLAGS_MAINT_STRIP="-g" DEB_CXXFLAGS_MAINT_STRIP="-g"
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS

rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKFP_BUILD_TESTS=OFF -DKFP_BUILD_EXTRAS=OFF -DKFP_FIND_FILES_IN_SOURCE_TREE=OFF \
  -DKFP_UPDATE_PUBLIC_KEY="${KFP_UPDATE_PUBLIC_KEY:-}" "$@"
cmake --build "$build"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out/cpack")
package=$(find "$out/cpack" -maxdepth 1 -name 'kfp_*.deb' -newer "$build/CMakeCache.txt" | head -n 1)
if [ -z "$package" ]; then
  echo "package.sh: cpack made no package" >&2
  exit 1
fi
mv -f "$package" "$out/"
rm -rf "$out/cpack"
echo "$out/$(basename "$package")"
