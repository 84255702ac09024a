# Sourced by the SDL tests: startXvfb starts a private Xvfb on a free display
# number and exports DISPLAY; stopXvfb ends it. Several test runs may share
# the machine, so the number is taken with Xvfb's own lock and retried.
xvfbPid=""

startXvfb() {
  local n
  for n in $(seq 120 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfbPid=$!
    local tries
    for tries in $(seq 1 50); do
      if ! kill -0 "$xvfbPid" 2>/dev/null; then
        break   # lost the race for this number: try the next
      fi
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfbPid" 2>/dev/null || true
    wait "$xvfbPid" 2>/dev/null || true
    xvfbPid=""
  done
  echo "cannot start Xvfb on any display from :120 to :199" >&2
  return 1
}

stopXvfb() {
  if [ -n "$xvfbPid" ]; then
    kill "$xvfbPid" 2>/dev/null || true
    wait "$xvfbPid" 2>/dev/null || true
    xvfbPid=""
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
