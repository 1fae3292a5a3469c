#!/bin/sh
# Configures and builds both trees; cheap when nothing changed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS"

cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANDHAVEN_SANITIZE=ON -DSANDHAVEN_COMMAND_POOL_USES_HEAP=ON -DSANDHAVEN_BENCH=OFF
cmake --build "$ROOT/build-asan" -j "$JOBS"

# The fuzz targets need clang's libFuzzer: a third, small tree that builds
# only them (and the library code they exercise).
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANDHAVEN_FUZZ=ON -DSANDHAVEN_BENCH=OFF
cmake --build "$ROOT/build-fuzz" -j "$JOBS" --target sandhaven_fuzz_osc_reader
