#!/usr/bin/env bash
# The README's run command as a new user runs it, without a display and without naming a
# cloud server: it starts zentrel-cloud and the terminal, the terminal's sign-up step gets
# its answer from that local cloud, and stopping the command stops both.
#
#   run_command_test.sh <build folder>
set -euo pipefail
build=$(realpath -- "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
runner=""
cleanup() {
  [[ -n $runner ]] && kill -TERM "$runner" 2>/dev/null || true
  [[ -n $runner ]] && wait "$runner" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- run.sh output" >&2
  cat "$work/out" >&2 || true
  echo "--- cloud log" >&2
  cat "$work/data/zentrel-cloud/zentrel-cloud.log" >&2 || true
  exit 1
}

# A new user's machine: no cloud named, no display, data in a fresh folder.
unset CLOUD_SERVER_URL ZENTREL_DB_PATH APPDATA DISPLAY WAYLAND_DISPLAY || true
export ZENTREL_DATA_DIR="$work/data" XDG_DATA_HOME="$work/xdg" ZENTREL_BUILD_DIR="$build"
export ZENTREL_SKIP_BUILD=1
export ZENTREL_EDGE_HOST=127.0.0.1  # the in-store display server on loopback only
: >"$work/out"
(cd "$work" && exec setsid "$repo/scripts/run.sh" --serve --port 0) >"$work/out" 2>&1 &
runner=$!

# The bridge prints "Open http://127.0.0.1:<port>/?token=<token> in a browser".
link=$(grep -m 1 -o 'http://127\.0\.0\.1:[0-9]*/?token=[0-9A-Za-z_-]*' \
  < <(timeout 60 tail -n +1 --pid="$runner" -f "$work/out")) || fail "the terminal did not start"
base=${link%%/?token=*}
token=${link##*token=}
cloud=$(sed -n 's/^Zentrel: cloud server \(http:[^ ]*\) .*/\1/p' "$work/out" | head -n 1)
[[ $cloud == http://127.0.0.1:* ]] || fail "no local cloud was started"
[[ -f $work/data/zentrel-cloud/zentrel-cloud.db ]] || fail "the cloud's data is not beside the terminal's"

answer=$(curl -sS -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data '["new-owner@example.com"]' "$base/rpc/CheckEmailAvailability") || fail "no answer"
[[ $answer == *'"available":true'* ]] || fail "CheckEmailAvailability answered $answer"
grep -q '"path":"/api/v1/auth/check-email"' "$work/data/zentrel-cloud/zentrel-cloud.log" ||
  fail "the local cloud did not see the request"

# Stopping the command stops both programs.
kill -TERM "$runner"
wait "$runner" || true
runner=""
if curl -s -o /dev/null --max-time 2 "$cloud/api/v1/tenant/branches"; then fail "the cloud still answers"; fi
if curl -s -o /dev/null --max-time 2 "$base/"; then fail "the terminal still answers"; fi
echo "run command: ok ($cloud)"
