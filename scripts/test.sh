#!/bin/sh
# Builds and runs every test: once under the C locale, once under a Serbian desktop locale
# (stored numbers must not change with the locale). BUILD_DIR and BUILD_TYPE as for build.sh;
# extra arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh "$@"
build=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
cd "$build"
LC_ALL=C.UTF-8 ctest --output-on-failure -j"$(nproc)"
LC_ALL=sr_RS.UTF-8 ctest --output-on-failure -j"$(nproc)" -L locale
