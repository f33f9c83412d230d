#!/usr/bin/env bash
# Sets everything up, builds and runs every test: GoogleTest suites, the front end's unit
# tests, the browser test in headless Chromium and the desktop window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh "$@"
ctest --test-dir "${ZENTREL_BUILD_DIR:-build}" --output-on-failure -j2
