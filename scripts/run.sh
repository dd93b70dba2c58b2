#!/bin/sh
# Builds the two programs, veldra and update (with the libraries they link), and starts
# veldra. Tests and benchmarks are not built here: a build folder this script makes leaves them
# out, so `install-deps.sh --run` is all it needs (scripts/test.sh turns them on again).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DVELDRA_BUILD_TESTS=OFF -DVELDRA_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc)" --target veldra update
exec ./"$build"/bin/veldra
