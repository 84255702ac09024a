#!/usr/bin/env bash
# kelvaro on X displays of each depth: on 15, 16 and 24 bits a pixel its
# window shows the picture, also enlarged; on 8 bits, which SDL cannot draw on, it says so
# in one line and ends with a non-zero code instead of showing a black
# window.
#   depth-test.sh KELVARO WORKDIR
set -u
program=$1
work=$2
here=$(dirname "$0")
. "$here/../../lib.sh"
. "$here/window.sh"
emptyFolder "$work"


startXvfb -screen 0 1024x768x8 || exit 1
err=$(timeout 10 "$program" 2>&1 >/dev/null)
code=$?
[ "$code" -ne 0 ] && [ "$code" -lt 124 ] || fail "8 bits: exit code $code"
[ "$(printf '%s\n' "$err" | grep -c .)" -eq 1 ] &&
  printf '%s\n' "$err" | grep -q '^cannot open a display: its depth of 8 bits a pixel is not supported' ||
  fail "8 bits: stderr was: $err"
echo "8 bits: $err (exit $code)"
stopXvfb

# Colours with every part 0 or 255 come through any depth unchanged. At a
# scale both ends of each enlarged pixel's square are looked at.
shows() {
  local x y expected
  while read -r x y expected; do
    [ "$(pixelOf "$work/shot.rgb" "$clientWidth" $(( x * scale )) $(( y * scale )))" = "$expected" ] || return 1
    [ "$(pixelOf "$work/shot.rgb" "$clientWidth" $(( x * scale + scale - 1 )) $(( y * scale + scale - 1 )))" = "$expected" ] ||
      return 1
  done <<'PIXELS'
350 100 255 0 255
90 40 0 255 0
400 320 0 255 0
400 230 0 255 255
31 60 0 0 255
31 100 255 0 0
105 124 255 255 255
10 400 0 0 0
PIXELS
}
pictureShown() { clientShot "$work/shot.rgb" && shows; }

# 15 and 16 bits go through SDL's window surface, enlarged there at a scale;
# 24 bits through memory shared with the server, enlarged by the server.
for case in "15 1" "16 1" "16 2" "24 1" "24 2"; do
  read -r depth scale <<<"$case"
  startXvfb -screen 0 "$(( 1024 * scale ))x$(( 768 * scale ))x$depth" || exit 1
  KELVARO_SCALE=$scale "$program" 2>"$work/err-$depth.txt" &
  programPid=$!
  window=$(waitForWindow KELVARO) || fail "$depth bits: no window named KELVARO"
  clientGeometry "$window" "$scale" || fail "$depth bits: cannot find the client area"
  waitUntil 10 pictureShown || fail "$depth bits, scale $scale: the picture is not shown (shot in $work/shot.rgb)"
  stopProgram
  stopXvfb
  echo "$depth bits, scale $scale: the picture is shown"
done
