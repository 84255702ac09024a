# Sourced by the shell tests; works under set -euo pipefail too.
#
# startXvfb [ARGUMENT...] starts a private Xvfb of 1024 by 768 pixels and
# exports DISPLAY (unsetting WAYLAND_DISPLAY, so that SDL uses it); stopXvfb
# ends it. The arguments go to Xvfb after its usual ones: a -screen of
# another size or depth replaces the usual one, -auth FILE asks for a cookie. Xvfb
# picks a free display number itself (-displayfd) and writes it once it is
# ready, so test runs started at the same moment never share a display.
# It never resets: by default an X server resets when its last client
# leaves, and a test's probe (xdotool looking for the window) leaving just
# as the program connects made the program's connection fail now and then.
#
# The tests wait for what they expect to see with waitUntil, never for a
# fixed time.
xvfbPid=""
xvfbDir=""

startXvfb() {
  local tries display
  xvfbDir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset "$@" 3>"$xvfbDir/display" >"$xvfbDir/log" 2>&1 &
  xvfbPid=$!
  for tries in $(seq 1 100); do
    # The number and its newline come in one write once the server is ready.
    if [ -s "$xvfbDir/display" ]; then
      display=$(head -n 1 "$xvfbDir/display")
      export DISPLAY=":$display"
      unset WAYLAND_DISPLAY
      return 0
    fi
    kill -0 "$xvfbPid" 2>/dev/null || break
    sleep 0.1
  done
  echo "cannot start Xvfb: $(tail -n 3 "$xvfbDir/log")" >&2
  stopXvfb
  return 1
}

stopXvfb() {
  if [ -n "$xvfbPid" ]; then
    kill "$xvfbPid" 2>/dev/null || true
    wait "$xvfbPid" 2>/dev/null || true
    xvfbPid=""
  fi
  if [ -n "$xvfbDir" ]; then
    rm -rf "$xvfbDir"
    xvfbDir=""
  fi
}

# waitUntil SECONDS COMMAND [ARG...]: runs the command every 0.2 s until it
# succeeds, for at most SECONDS; fails when it never does. The timeouts are
# generous, since a loaded machine may be slow; a passing run waits only as
# long as the condition takes.
waitUntil() {
  local seconds=$1 deadline
  shift
  deadline=$(( SECONDS + seconds ))
  until "$@"; do
    (( SECONDS < deadline )) || return 1
    sleep 0.2
  done
}

# windowNamed NAME: prints the id of the first window with that name.
windowNamed() {
  local id
  id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$id" ] && echo "$id"
}

# waitForWindow NAME: prints the id of the first window with that name,
# waiting up to 30 s for it.
waitForWindow() {
  waitUntil 30 windowNamed "$1" >/dev/null && windowNamed "$1"
}

# waitForLine FILE TEXT: waits up to 30 s for a line TEXT in FILE.
waitForLine() {
  waitUntil 30 grep -qx "$2" "$1" 2>/dev/null
}

# ended PID: whether the process has ended.
ended() {
  ! kill -0 "$1" 2>/dev/null
}

# uiConstant NAME: the value of a number of the program's, read from ui/'s
# headers, which write each as `constexpr TYPE NAME = VALUE;` on a line of
# its own.
kelvaroSource=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
uiConstant() {
  local values
  values=$(sed -n "s/^constexpr [A-Za-z_]* $1 = \([0-9][0-9]*\);.*/\1/p" "$kelvaroSource"/ui/*.h)
  if [ -z "$values" ] || [ "$(wc -l <<<"$values")" -ne 1 ]; then
    echo "uiConstant: ui/ defines no single number $1" >&2
    return 1
  fi
  echo "$values"
}
