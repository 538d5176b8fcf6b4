#!/bin/bash
# Two scripts share one build folder, each with a program of its own under Wine (as scripts/run
# and scripts/run-converter do). Ending the first ends its program and leaves the second's
# running; ending the second then ends its program and the wine server. Each session is a shell
# that sources scripts/env.sh and ends through stop_all, as the scripts do.
# Argument: the build folder holding bin/Convert.exe.
set -u
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
programs="$1/bin"
work="$(mktemp -d)"
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Starts a session in the background: its own display, the shared prefix, one program (a copy of
# Convert.exe named after the session); it ends once the file "<name>.end" appears.
start_session() {
  local name="$1"
  cp "$programs/Convert.exe" "$work/$name.exe"
  env -u WINEPREFIX -u DISPLAY -u SCRIPT_RUN_MARK BUILD_DIR="$work/build" bash -c '
    source "$1/scripts/env.sh"
    trap stop_all EXIT
    start_xvfb
    start_wine
    wine "$2/$3.exe" </dev/null >/dev/null 2>&1 &
    echo $! >"$2/$3.pid"
    while [ ! -e "$2/$3.end" ]; do sleep 0.2; done
  ' session "$source_dir" "$work" "$name" </dev/null >/dev/null 2>&1 &
  echo $! >"$work/$name.session"
}

# Waits for a file to appear (up to 60 s).
wait_for_file() {
  for _ in $(seq 1 300); do
    [ -s "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

# Ends a session as its user does, and waits for its shell to be gone.
end_session() {
  local session
  session="$(cat "$work/$1.session")"
  touch "$work/$1.end"
  for _ in $(seq 1 150); do
    kill -0 "$session" 2>/dev/null || return 0
    sleep 0.2
  done
  fail "session $1 did not end"
}

running() { kill -0 "$(cat "$work/$1.pid")" 2>/dev/null; }

# The wine server of the shared prefix, if one runs.
server_of_prefix() {
  local p
  for p in $(pgrep -f wineserver); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$work/build/wineprefix-${MINGW_ARCH:-i686}" &&
      echo "$p"
  done
}

mkdir -p "$work/build"
start_session first
wait_for_file "$work/first.pid" || fail "the first session did not start its program"
start_session second
wait_for_file "$work/second.pid" || fail "the second session did not start its program"
sleep 3
running first || fail "the first program is not running"
running second || fail "the second program is not running"

end_session first
sleep 1
running first && fail "the first program outlived the session that started it"
running second || fail "ending the first session ended the second session's program"

end_session second
sleep 1
running second && fail "the second program outlived the session that started it"
[ -z "$(server_of_prefix)" ] || fail "the wine server still runs after the last session ended"

# Whatever a failed run left.
for name in first second; do
  [ -e "$work/$name.pid" ] && kill -9 "$(cat "$work/$name.pid")" 2>/dev/null
done
for p in $(server_of_prefix); do kill "$p"; done
rm -rf "$work"
[ "$failures" = 0 ] && echo "PASSED" && exit 0
exit 1
