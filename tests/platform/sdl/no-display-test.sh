#!/usr/bin/env bash
# With no display, or only SDL's invisible drivers, the program says so in
# one line on stderr and ends with a non-zero code.
#   no-display-test.sh PROGRAM
set -u
program=$1
status=0
check() {
  local what=$1; shift
  local err code lines
  err=$(env "$@" "$program" 2>&1 >/dev/null)
  code=$?
  lines=$(printf '%s\n' "$err" | grep -c .)
  if [ "$code" -eq 0 ] || [ "$code" -ge 128 ]; then
    echo "FAIL ($what): exit code $code" >&2; status=1
  elif [ "$lines" -ne 1 ] || ! printf '%s\n' "$err" | grep -q '^cannot open a display: '; then
    echo "FAIL ($what): stderr was: $err" >&2; status=1
  else
    echo "$what: $err (exit $code)"
  fi
}
check "no DISPLAY" -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER
check "offscreen driver" -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen
check "dummy driver" -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy
check "a display that is not there" -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:987
exit $status
