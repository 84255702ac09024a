#!/usr/bin/env bash
# Without a display it can show a window on, the program says why in one
# line on stderr and ends with a non-zero code: no display named, a video
# driver that shows nothing on a desktop, no server answering, an X server
# refusing the connection, a Wayland compositor that is not there.
#   no-display-test.sh PROGRAM
set -u
program=$1
here=$(dirname "$0")
. "$here/../../lib.sh"
status=0
# check WHAT PATTERN ENV-ARGUMENT...: the one line must match PATTERN.
check() {
  local what=$1 pattern=$2; shift 2
  local err code lines
  err=$(env "$@" timeout 10 "$program" 2>&1 >/dev/null)
  code=$?
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$code" -eq 0 ] || [ "$code" -ge 124 ]; then
    echo "FAIL ($what): exit code $code${err:+, stderr: $err}" >&2; status=1
  elif [ "$lines" -ne 1 ] || ! printf '%s\n' "$err" | grep -q "^cannot open a display: .*$pattern"; then
    echo "FAIL ($what): stderr was: $err" >&2; status=1
  else
    echo "$what: $err (exit $code)"
  fi
}
empty=$(mktemp -d)
trap 'stopXvfb; rm -rf "$empty"' EXIT

check "no DISPLAY" "neither DISPLAY nor WAYLAND_DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER
for driver in offscreen dummy evdev kmsdrm; do
  check "the $driver driver" "SDL_VIDEODRIVER=$driver shows no window" -u WAYLAND_DISPLAY SDL_VIDEODRIVER=$driver
done
check "a display that is not there" "no X server answers at DISPLAY=:987" -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:987
check "no compositor, no X" "no Wayland compositor answers at WAYLAND_DISPLAY=nowhere.*DISPLAY is not set" \
  -u DISPLAY -u SDL_VIDEODRIVER WAYLAND_DISPLAY=nowhere XDG_RUNTIME_DIR="$empty"
check "no compositor, no runtime folder" "no Wayland compositor answers" \
  -u DISPLAY -u SDL_VIDEODRIVER -u XDG_RUNTIME_DIR WAYLAND_DISPLAY=nowhere
check "Wayland asked for, none named" "SDL_VIDEODRIVER=wayland, but WAYLAND_DISPLAY is not set" \
  -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=wayland XDG_RUNTIME_DIR="$empty"

# An X server that wants a cookie the program does not have.
xauth -q -f "$empty/cookie" add :0 . "$(mcookie)" 2>/dev/null || { echo "FAIL: xauth cannot make a cookie" >&2; exit 1; }
startXvfb -auth "$empty/cookie" || exit 1
check "an X server refusing the connection" "X server at DISPLAY=$DISPLAY refuses the connection: ." \
  -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XAUTHORITY="$empty/none"
check "the same, with a compositor that is not there" "no Wayland compositor answers.*refuses the connection" \
  -u SDL_VIDEODRIVER WAYLAND_DISPLAY=nowhere XDG_RUNTIME_DIR="$empty" XAUTHORITY="$empty/none"
exit $status
