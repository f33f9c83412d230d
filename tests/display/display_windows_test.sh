#!/usr/bin/env bash
# The display helper under a private virtual X server: its monitor list, the window on the
# chosen monitor at the monitor's place and size, one display at a time (a second start
# closes the first), and the end of the till ending the display and removing its pid file.
# Exits 77 (skipped) only when no X server can be started here.
set -euo pipefail
helper=$1
tillSide=${2:-}
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || {
  echo "Xvfb or xdotool is not installed: skipping"
  exit 77
}
tmp=$(mktemp -d /tmp/zentrel-display-XXXXXX)
xvfb="" parent="" first="" second="" other=""
cleanup() {
  for p in $other $second $first $parent $xvfb; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  [[ -f $run/zentrel/zentrel_display.log ]] && cat "$run/zentrel/zentrel_display.log"
  exit 1
}
# Waits up to 30 seconds for a condition (a command) to hold.
waitFor() {
  for _ in $(seq 1 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
if ! waitFor test -s "$tmp/display"; then
  echo "no X server could be started here: skipping"
  exit 77
fi
export DISPLAY=:$(cat "$tmp/display")
run=$tmp/run
mkdir -m 0700 "$run"
export XDG_RUNTIME_DIR=$run HOME=$tmp/home XDG_DATA_HOME=$tmp/data
mkdir -p "$HOME"
pidFile=$run/zentrel/zentrel_display.pid

# The monitor list, as GDK reports it.
list=$("$helper" --list)
echo "$list"
[[ $(jq length <<<"$list") == 1 ]] || fail "one monitor expected"
[[ $(jq -c '.[0] | [.id, .index, .name != "", .resolution, .is_primary, .is_built_in, .connection_type, .x, .y, .width, .height]' <<<"$list") == \
   '["0",0,true,"1600 x 900",true,true,"Built-in Display",0,0,1600,900]' ]] || fail "monitor record"

# Bad options: usage and status 2.
set +e
"$helper" --no-such-option 2>"$tmp/usage"; status=$?
set -e
[[ $status == 2 ]] && grep -q -- "--parent-pid" "$tmp/usage" || fail "usage on a bad option"

# A display for a parent that is still running.
sleep 600 &
parent=$!
pidIs() { [[ -f $pidFile && $(cat "$pidFile") == "$1" ]]; }
windowOf() { xdotool search --onlyvisible --pid "$1" --name "Customer Display" 2>/dev/null | head -1; }
hasWindow() { [[ -n $(windowOf "$1") ]]; }
gone() { ! kill -0 "$1" 2>/dev/null; }

"$helper" --parent-pid "$parent" --target-id 0 --url 'about:blank?token=not-for-the-log' \
  --fullscreen false --bounds 0,0,1600,900 &
first=$!
waitFor pidIs "$first" || fail "the first display wrote no pid file"
waitFor hasWindow "$first" || fail "the first display showed no window"
eval "$(xdotool getwindowgeometry --shell "$(windowOf "$first")")"
[[ "$X,$Y,$WIDTH,$HEIGHT" == "0,0,1600,900" ]] || fail "window at $X,$Y ${WIDTH}x$HEIGHT"
xdotool getwindowname "$(windowOf "$first")" | grep -q "Zentrel — Customer Display (" ||
  fail "window title"
! grep -q "not-for-the-log" "$run/zentrel/zentrel_display.log" || fail "the session token reached the log"

# A second display closes the first before showing its own.
"$helper" --parent-pid "$parent" --target-id 0 --url about:blank --fullscreen TRUE &
second=$!
waitFor gone "$first" || fail "the first display is still running"
wait "$first" || true
waitFor pidIs "$second" || fail "the second display wrote no pid file"
waitFor hasWindow "$second" || fail "the second display showed no window"

# The till ends: the display ends and removes its pid file.
kill "$parent"
wait "$parent" 2>/dev/null || true
waitFor gone "$second" || fail "the display outlived the till"
wait "$second" || fail "the display did not end cleanly"
[[ ! -e $pidFile ]] || fail "the pid file is still there"
grep -q "the till has exited; closing" "$run/zentrel/zentrel_display.log" || fail "log"

# A display of another session (its own private folder) is not ours to close.
mkdir -m 0700 "$tmp/run-other"
XDG_RUNTIME_DIR=$tmp/run-other "$helper" --url about:blank --fullscreen false &
other=$!
otherPid() { [[ -f $tmp/run-other/zentrel/zentrel_display.pid ]]; }
waitFor otherPid || fail "the other session's display wrote no pid file"

"$helper" --kill
kill -0 "$other" || fail "--kill closed the other session's display"
kill "$other"
wait "$other" || true
other=""

# --kill with nothing open, and with a stale pid file naming another program.
echo $$ >"$pidFile"
"$helper" --kill
kill -0 $$ || fail "--kill stopped a process that is not a display"
[[ ! -e $pidFile ]] || fail "--kill left the pid file"
# The till's side: open, replace and close the display through the helper.
if [[ -n $tillSide ]]; then
  ZENTREL_TEST_HELPER_DIR=$(dirname "$helper") "$tillSide"
fi
echo "display helper: all checks passed"
