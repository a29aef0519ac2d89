#!/usr/bin/env bash
# Sets up, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs all tests, then gives every fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

BUILD=${MIRAFOLD_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRAFOLD_SANITIZE=ON
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"

tools/fuzz.sh --smoke
