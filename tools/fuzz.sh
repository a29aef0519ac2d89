#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs them.
#   tools/fuzz.sh                 every target for 60 s
#   tools/fuzz.sh NAME [SECONDS]  one target (fuzz/NAME.cpp) for SECONDS
#   tools/fuzz.sh --smoke         every target briefly (used by the test command)
# A target's fuzz/NAME.options file, when there is one, adds libFuzzer flags
# (a catalogue needs large inputs, for example).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${MIRAFOLD_FUZZ_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRAFOLD_FUZZ=ON >/dev/null
cmake --build "$BUILD"

seconds=60
targets=()
if [ "${1:-}" = "--smoke" ]; then
  seconds=5
elif [ -n "${1:-}" ]; then
  targets=("$1")
  seconds=${2:-60}
fi
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  # fuzz/NAME.options: more libFuzzer flags for that target, on one line.
  options=()
  [ -f "fuzz/$t.options" ] && read -r -a options < "fuzz/$t.options"
  echo "fuzz: $t for ${seconds}s ${options[*]}"
  "$BUILD/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=0 "${options[@]}" "$corpus" "${seeds[@]}" 2>"$BUILD/$t.log" \
    || { tail -n 60 "$BUILD/$t.log"; echo "fuzz: $t failed"; exit 1; }
done
echo "fuzz: all targets ran clean"
