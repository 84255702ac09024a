# Sourced by the SDL tests: startXvfb [ARGUMENT...] starts a private Xvfb
# and exports DISPLAY; stopXvfb ends it. The arguments go to Xvfb after its
# usual ones (a -screen of another size or depth replaces the usual one). Xvfb picks a free display number itself
# (-displayfd) and writes it once it is ready, so test runs started at the
# same moment never share a display.
xvfbPid=""
xvfbDir=""

startXvfb() {
  local tries display
  xvfbDir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$xvfbDir/display" >"$xvfbDir/log" 2>&1 &
  xvfbPid=$!
  for tries in $(seq 1 100); do
    # The number and its newline come in one write once the server is ready.
    if [ -s "$xvfbDir/display" ]; then
      display=$(head -n 1 "$xvfbDir/display")
      export DISPLAY=":$display"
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

# waitForWindow NAME: prints the id of the first window with that name,
# waiting up to 10 s for it.
waitForWindow() {
  local tries id
  for tries in $(seq 1 100); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# waitForLine FILE TEXT: waits up to 10 s for a line TEXT in FILE.
waitForLine() {
  local tries
  for tries in $(seq 1 100); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
