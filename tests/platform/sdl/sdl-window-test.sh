#!/usr/bin/env bash
# A real SDL window under Xvfb: its picture on the screen, then its close box
# ending the program's loop with exit code 0.
#   sdl-window-test.sh PROGRAM CLOSE-WINDOW WORKDIR
set -u
program=$1
closeWindow=$2
work=$3
here=$(dirname "$0")
. "$here/../../lib.sh"
mkdir -p "$work"
rm -f "$work/out.txt" "$work/err.txt" "$work/screen.png"

fail() { echo "FAIL: $*" >&2; [ -s "$work/err.txt" ] && sed 's/^/program: /' "$work/err.txt" >&2; exit 1; }

startXvfb || exit 1
programPid=""
cleanup() {
  [ -n "$programPid" ] && kill "$programPid" 2>/dev/null
  stopXvfb
}
trap cleanup EXIT

"$program" >"$work/out.txt" 2>"$work/err.txt" &
programPid=$!
waitForLine "$work/out.txt" ready || fail "the program never said it was ready"
window=$(waitForWindow "Kelvaro SDL check") || fail "no window named \"Kelvaro SDL check\""

# The program's icon, resource 1, reaches the window in its 32-pixel image.
xprop -id "$window" _NET_WM_ICON 2>/dev/null | head -c 200 | grep -q 'Icon (32 x 32)' ||
  fail "the window has no 32 x 32 icon"

import -display "$DISPLAY" -window root "$work/screen.png" || fail "import could not take a screenshot"

# colourAt X Y: the screen pixel as RRGGBB.
colourAt() {
  convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 txt:- | tail -n 1 | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p'
}
expectColour() {
  local got
  got=$(colourAt "$1" "$2")
  [ "$got" = "$3" ] || fail "screen pixel ($1, $2) is $got, not $3 ($4)"
}

# The window was created at (100, 100): its client area starts at
# (103, 122), below a 3-pixel border and a 19-pixel caption.
expectColour 113 172 FF0000 "the line's first pixel, client (10, 50)"
expectColour 200 172 FF0000 "the middle of the line"
expectColour 292 172 FF0000 "the line's last pixel, client (189, 50)"
expectColour 293 172 FFFFFF "the end point is left out"
expectColour 112 172 FFFFFF "nothing before the start"
expectColour 200 171 FFFFFF "one pixel above the line"
expectColour 200 173 FFFFFF "one pixel below the line"
expectColour 103 122 FFFFFF "the client area's first pixel"
expectColour 102 122 000000 "left of the client area: the bare screen"

# "Hello" in 16-pixel Arial: dark pixels in its box, none to its right.
ink=$(convert "$work/screen.png" -crop 60x20+113+132 -colorspace gray -threshold 50% -negate \
        -format '%[fx:mean*w*h]' info:)
awk -v n="$ink" 'BEGIN { exit !(n >= 40 && n <= 600) }' || fail "the text box holds $ink dark pixels"
blank=$(convert "$work/screen.png" -crop 60x20+213+132 -colorspace gray -threshold 50% -negate \
          -format '%[fx:mean*w*h]' info:)
awk -v n="$blank" 'BEGIN { exit !(n == 0) }' || fail "$blank dark pixels right of the text"

"$closeWindow" "$window" || fail "close-window failed"
waitUntil 30 ended "$programPid" || fail "the program still runs 30 s after its close box"
wait "$programPid"
code=$?
programPid=""
[ "$code" -eq 0 ] || fail "exit code $code after the close box"
grep -qx closed "$work/out.txt" || fail "the loop did not end through WM_CLOSE"
echo "SDL window: picture and close box as expected (screenshot $work/screen.png)"
