#!/bin/sh
# Configures and builds everything, tests and benchmarks included, into ./build (or $BUILD_DIR).
# Extra arguments go to cmake (e.g. -DVELDRA_BUILD_TESTS=OFF for a package build).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DVELDRA_BUILD_TESTS=ON -DVELDRA_BUILD_BENCH=ON "$@"
cmake --build "$build" -j"$(nproc)"
