#!/bin/sh
# Builds and starts veldra.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ./"${BUILD_DIR:-build}"/bin/veldra
