#!/bin/sh
# Builds the table store fuzz target with Debian's clang (libFuzzer, AddressSanitizer, UBSan),
# apart from the main g++ build.  Usage: build.sh <source root> <output binary>
set -eu
src=$1
out=$2
cxx=${CLANGXX:-clang++}
exec "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" "$src/tests/store/fuzz/store_fuzz.cpp" "$src"/store/*.cpp \
    "$src"/core/*.cpp "$src"/platform/filelock*.cpp "$src"/platform/sharedfolder*.cpp -o "$out"
