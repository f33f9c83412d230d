#!/usr/bin/env bash
# Configures and builds into build/ (or $ZENTREL_BUILD_DIR). Extra CMake options pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENTREL_BUILD_DIR:-build}
export CCACHE_BASEDIR=$PWD
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Worktrees and clean clones share cache entries: the build folder is not part of the key.
export CCACHE_NOHASHDIR=true
cmake -S . -B "$build" -G Ninja -DZENTREL_WERROR="${ZENTREL_WERROR:-OFF}" "$@"
cmake --build "$build" -j"$(nproc)"
