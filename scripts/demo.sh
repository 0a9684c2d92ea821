#!/usr/bin/env bash
# Main job on the built-in demo: install, build, make demo data, detect, show.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
echo "demo data is not wired up yet"
