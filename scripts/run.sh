#!/usr/bin/env bash
# Sets everything up, builds and runs Zentrel: the desktop window when a display is
# available, the headless bridge (printing its address) otherwise. Arguments go to zentrel
# (for example --serve, --port N).
#
# Unless CLOUD_SERVER_URL names a cloud server, the project's own zentrel-cloud is started
# first on 127.0.0.1 (a free port), with its data in "zentrel-cloud" inside the terminal's
# data folder and its output in zentrel-cloud.log there (that is where sign-up verification
# codes appear); the terminal is pointed at it, and both stop together.
#
# ZENTREL_SKIP_BUILD=1 skips the set-up and the build (the binaries in $ZENTREL_BUILD_DIR or
# build/ are used as they are); ZENTREL_CLOUD_TEST_HOOKS=1 turns on the cloud's loopback-only
# test hooks (GET /__test/verification-code?email=... answers the current code).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m -- "${ZENTREL_BUILD_DIR:-build}")
if [[ ${ZENTREL_SKIP_BUILD:-} != 1 ]]; then
  ./scripts/setup.sh
  ./scripts/build.sh
fi

if [[ -n ${CLOUD_SERVER_URL:-} ]]; then
  exec "$build/src/zentrel" "$@"
fi

# The terminal's data folder, by the terminal's own rule.
data_folder() {
  if [[ -n ${ZENTREL_DB_PATH:-} ]]; then
    dirname -- "$ZENTREL_DB_PATH"
  elif [[ -f .env ]]; then
    pwd
  elif [[ -n ${ZENTREL_DATA_DIR:-} ]]; then
    printf '%s\n' "$ZENTREL_DATA_DIR"
  elif [[ -n ${APPDATA:-} ]]; then
    printf '%s/Zentrel\n' "$APPDATA"
  elif [[ -n ${XDG_DATA_HOME:-} ]]; then
    printf '%s/Zentrel\n' "$XDG_DATA_HOME"
  else
    printf '%s/.local/share/Zentrel\n' "$HOME"
  fi
}

cloud_dir="$(data_folder)/zentrel-cloud"
mkdir -p -m 0700 "$cloud_dir"
cloud_log="$cloud_dir/zentrel-cloud.log"
cloud_args=(--host 127.0.0.1 --port 0 --db "$cloud_dir/zentrel-cloud.db")
[[ ${ZENTREL_CLOUD_TEST_HOOKS:-} == 1 ]] && cloud_args+=(--test-hooks)

cloud_pid=""
zentrel_pid=""
stop_both() {
  trap - EXIT INT TERM
  [[ -n $zentrel_pid ]] && kill -TERM "$zentrel_pid" 2>/dev/null || true
  [[ -n $cloud_pid ]] && kill -TERM "$cloud_pid" 2>/dev/null || true
  [[ -n $zentrel_pid ]] && wait "$zentrel_pid" 2>/dev/null || true
  [[ -n $cloud_pid ]] && wait "$cloud_pid" 2>/dev/null || true
}
trap 'stop_both; exit 130' INT
trap 'stop_both; exit 143' TERM
trap stop_both EXIT

: >>"$cloud_log"
chmod 0600 "$cloud_log"
start_line=$(($(wc -l <"$cloud_log") + 1))
"$build/tools/cloud/zentrel-cloud" "${cloud_args[@]}" >>"$cloud_log" 2>&1 &
cloud_pid=$!

# The cloud prints "zentrel-cloud serving http://127.0.0.1:<port>" once it listens.
cloud_url=""
while kill -0 "$cloud_pid" 2>/dev/null; do
  cloud_url=$(tail -n "+$start_line" "$cloud_log" | sed -n 's/^zentrel-cloud serving \(http:[^ ]*\)$/\1/p' | head -n 1)
  [[ -n $cloud_url ]] && break
  sleep 0.1
done
if [[ -z $cloud_url ]]; then
  echo "run.sh: zentrel-cloud did not start; see $cloud_log" >&2
  exit 1
fi
echo "Zentrel: cloud server $cloud_url (verification codes and its log: $cloud_log)"

export CLOUD_SERVER_URL="$cloud_url"
"$build/src/zentrel" "$@" &
zentrel_pid=$!
status=0
wait "$zentrel_pid" || status=$?
zentrel_pid=""
exit "$status"
