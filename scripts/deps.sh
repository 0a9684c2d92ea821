#!/usr/bin/env bash
# Installs, with apt-get, whichever of the project's Debian packages are missing: those that
# build and run the programs, and with --tests also those that only the tests need (a
# display server, the clock freezer, a cluster, a browser and its npm driver, the fuzzer).
# Usage: scripts/deps.sh [--tests] [extra-package ...]
set -euo pipefail

tests=0
if [ "${1:-}" = --tests ]; then tests=1; shift; fi

packages=(
  build-essential cmake libgtest-dev libbenchmark-dev
  libopencv-dev libx11-dev
  libnifti-dev libgdcm-dev libdeflate-dev libisal-dev libpng-dev libjpeg-dev
  libinsighttoolkit5-dev nlohmann-json3-dev libhwy-dev libcli11-dev python3
  pybind11-dev python3-dev python3-numpy
  "$@"
)
# faketime freezes the clock for the tests' golden runs; no program of the project preloads it.
[ $tests -eq 1 ] && packages+=(
  xvfb xdotool faketime imagemagick strace mricron-data dcm2niix
  clang-14 libclang-rt-14-dev valgrind slurm-wlm munge
  chromium nodejs python3-pytest python3-nibabel python3-pydicom
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm: Debian's package, unless the installed Node.js brings its own.
[ $tests -eq 1 ] && ! command -v npm >/dev/null && missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ $tests -eq 1 ] || exit 0
# The browser tests' npm packages (puppeteer-core drives the installed Chromium;
# it downloads no browser), exactly as locked.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/locate/browser"
installed="$browser_tests/node_modules/.package-lock.json"
if [ ! -e "$installed" ] || [ "$browser_tests/package-lock.json" -nt "$installed" ]; then
  echo "installing the browser tests' npm packages"
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
