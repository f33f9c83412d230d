#!/usr/bin/env bash
# Sets everything up, builds and runs Zentrel: the desktop window when a display is
# available, the headless bridge (printing its address) otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec ./build/src/zentrel "$@"
