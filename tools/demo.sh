#!/usr/bin/env bash
# The main job, end to end on a fresh machine: installs what is needed,
# builds the program, makes a small Serato library in a temporary home
# folder, runs the database import on it, and says where the collection file
# is and what it holds (tracks, cue points and loops, playlists).
#
#   tools/demo.sh
#
# The temporary home is kept so the collection file and the tagged audio
# files can be looked at; the last lines say how to remove it.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD

tools/install-deps.sh

BUILD=${MIRAFOLD_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRAFOLD_SANITIZE=OFF \
      -DMIRAFOLD_TESTS=OFF -DMIRAFOLD_BENCH=OFF > /dev/null
cmake --build "$BUILD" --target mirafold
MIRAFOLD=$SOURCE/$BUILD/src/importer/mirafold

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/mirafold-demo.XXXXXX")
mkdir -p "$DEMO/home" "$DEMO/config" "$DEMO/tmp"
/usr/bin/python3 tools/make-serato-library.py "$DEMO/home"

echo
echo "== mirafold (database run on $DEMO/home/Music/ScratchLIVE)"
set +e
HOME="$DEMO/home" XDG_CONFIG_HOME="$DEMO/config" TMPDIR="$DEMO/tmp" "$MIRAFOLD"
STATUS=$?
set -e
echo
echo "== exit code $STATUS"

SVL="$DEMO/home/Music/ScratchLIVE/Mirafold.svl"
if [ ! -f "$SVL" ]; then
  echo "no collection file was written" >&2
  exit 1
fi
echo
echo "== collection file: $SVL"
/usr/bin/python3 tools/svl-summary.py "$SVL"
echo
echo "The library, its tagged audio files and the collection file stay in $DEMO"
echo "(remove it with: rm -rf '$DEMO')."
exit "$STATUS"
