#!/usr/bin/env bash
# Installs every Debian package the project builds, tests, fuzzes or
# benchmarks with, and the encoders and taggers only the fixture generators
# call (flac: the tests read the committed files they made).
# Safe to run again: it does nothing when all are present.
set -euo pipefail

PACKAGES=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libxerces-c-dev libtag1-dev libflac-dev libogg-dev
  libboost-dev libboost-date-time-dev
  zlib1g-dev libpng-dev libjpeg-dev libturbojpeg0-dev liblcms2-dev libssl-dev
  python3-mutagen ffmpeg libxml2-utils python3-pil
  sox lame eyed3 id3v2 kid3-cli vorbis-tools flac
  time linux-perf libimage-exiftool-perl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
