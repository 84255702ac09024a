#!/usr/bin/env bash
# The window enlarged for high-density screens (KELVARO_SCALE, GDK_SCALE):
# each pixel an S x S square of the picture at scale 1, the program seeing
# everything as at scale 1 (its window centred on the screen divided by S,
# clicks and typing where the enlarged controls are), and an invalid scale
# falling back to 1 with one line on stderr.
#   scale-test.sh KELVARO SDL-WINDOW-CHECK WORKDIR
set -u
program=$1
check=$2
work=$3
here=$(dirname "$0")
. "$here/../../lib.sh"
. "$here/window.sh"
emptyFolder "$work"


# samples SHOT.png SCALE NAME: the pixels at offset (i, j) of every S x S
# square, as NAME-i-j.png at scale 1.
samples() {
  local i j width height
  read -r width height < <(identify -format '%w %h' "$1")
  for i in $(seq 0 $(( $2 - 1 ))); do
    for j in $(seq 0 $(( $2 - 1 ))); do
      convert "$1" -define sample:offset="$(( (200 * i + 100) / (2 * $2) ))x$(( (200 * j + 100) / (2 * $2) ))" \
        -sample "$(( width / $2 ))x$(( height / $2 ))!" "$3-$i-$j.png"
    done
  done
}
differing() { compare -metric AE "$1" "$2" null: 2>&1; }

# The check program's fixed picture at scales 1, 2 and 3, its changing
# square painted over: every pixel of every square is the pixel at scale 1.
startXvfb -screen 0 1024x768x24 || exit 1
for scale in 1 2 3; do
  KELVARO_SCALE=$scale "$check" >"$work/check.txt" 2>"$work/check-err.txt" &
  programPid=$!
  waitForLine "$work/check.txt" ready || fail "scale $scale: the check program never said it was ready"
  import -window root -crop "$(( 200 * scale ))x$(( 100 * scale ))+$(( 103 * scale ))+$(( 122 * scale ))" +repage \
    "$work/shot.png" || fail "scale $scale: no screenshot"
  convert "$work/shot.png" -fill black \
    -draw "rectangle $(( 180 * scale )),$(( 80 * scale )) $(( 188 * scale - 1 )),$(( 88 * scale - 1 ))" "$work/check-$scale.png"
  stopProgram
  [ "$scale" -eq 1 ] && continue
  samples "$work/check-$scale.png" "$scale" "$work/check-$scale"
  for sample in "$work/check-$scale"-*.png; do
    n=$(differing "$sample" "$work/check-1.png")
    [ "$n" = 0 ] || fail "scale $scale: $n pixels of $(basename "$sample") differ from scale 1"
  done
  echo "check program, scale $scale: every pixel a $scale x $scale square of the picture at scale 1"
done
stopXvfb

# kelvaro at scale 2 on a screen of twice the size: its window where scale 1
# puts it on the smaller screen, times 2, and every 2 x 2 square one colour.
startXvfb -screen 0 1024x768x24 || exit 1
"$program" 2>"$work/err-1.txt" &
programPid=$!
window=$(waitForWindow KELVARO) || fail "scale 1: no window named KELVARO"
clientGeometry "$window"
one="$clientX $clientY"
stopProgram
stopXvfb

startXvfb -screen 0 2048x1536x24 || exit 1
KELVARO_SCALE=2 "$program" 2>"$work/err-2.txt" &
programPid=$!
window=$(waitForWindow KELVARO) || fail "scale 2: no window named KELVARO"
clientGeometry "$window" 2
read -r x1 y1 <<<"$one"
[ "$clientX $clientY" = "$(( 2 * x1 )) $(( 2 * y1 ))" ] ||
  fail "scale 2: the client area is at $clientX, $clientY, not twice $one"
[ "$(xwininfo -id "$window" | sed -n 's/.*Width: *//p')" -eq 1588 ] || fail "scale 2: the window is not 1588 pixels wide"

clickClient() { xdotool mousemove --sync $(( clientX + 2 * $1 )) $(( clientY + 2 * $2 )) click 1; }
# "0    sec" first, so that the picture stands still.
sleep 1
clickClient 740 88
sleep 0.5
import -window root -crop "${clientWidth}x${clientHeight}+${clientX}+${clientY}" +repage "$work/kelvaro-2.png"
samples "$work/kelvaro-2.png" 2 "$work/kelvaro-2"
for sample in "$work"/kelvaro-2-*.png; do
  n=$(differing "$sample" "$work/kelvaro-2-0-0.png")
  [ "$n" = 0 ] || fail "scale 2: $n squares are not of one colour ($(basename "$sample"))"
done
convert "$work/kelvaro-2-0-0.png" -depth 8 "rgb:$work/kelvaro-2.rgb"
while read -r x y r g b what; do
  [ "$(pixelOf "$work/kelvaro-2.rgb" 794 "$x" "$y")" = "$r $g $b" ] || fail "scale 2: $what at $x, $y is not $r $g $b"
done <<'PIXELS'
350 100 255 0 255 the tank's left wall
90 40 0 255 0 the inflow valve
400 320 0 255 0 the chart's top frame line
31 60 0 0 255 tag 1's marker
546 130 0 0 0 tag 10's marker
PIXELS
echo "kelvaro, scale 2: centred as at scale 1, every pixel a 2 x 2 square, the picture in place"

# The operator's work on the enlarged window: "1/20 sec" to step again,
# "G 4" (tags 10 to 12), then 40 typed as loop 2's set point, which is a
# sample of 100 on the chart, row 471.
markerBlue() { clientShot "$work/now.rgb" && [ "$(pixelOf "$work/now.rgb" "$clientWidth" 1092 260)" = "0 0 255" ]; }
setPointTrace() {
  clientShot "$work/now.rgb" && [ "$(pixelOf "$work/now.rgb" "$clientWidth" 1570 942)" = "255 255 0" ]
}
clickClient 740 13
clickClient 145 300
waitUntil 5 markerBlue || fail "scale 2: a click on G 4 did not mark tag 10"
clickClient 590 153
xdotool key --delay 20 End $(printf 'BackSpace %.0s' $(seq 12))
xdotool type --delay 40 40
xdotool key Return
waitUntil 10 setPointTrace || fail "scale 2: the set point typed into tag 11 does not show on row 471"
stopProgram
echo "kelvaro, scale 2: a click on G 4 and a set point typed into a field"

# Where the scale comes from, and what an invalid one does.
widthWith() {
  env "$@" "$program" 2>"$work/err.txt" &
  programPid=$!
  window=$(waitForWindow KELVARO) || fail "$*: no window named KELVARO"
  xwininfo -id "$window" | sed -n 's/.*Width: *//p'
  stopProgram
}
for case in "1588 -u KELVARO_SCALE GDK_SCALE=2" "794 GDK_SCALE=2 KELVARO_SCALE=1" "794 -u KELVARO_SCALE GDK_SCALE=7"; do
  read -r expected environment <<<"$case"
  # shellcheck disable=SC2086
  width=$(widthWith $environment)
  [ "$width" = "$expected" ] || fail "$environment: the window is $width pixels wide, not $expected"
  [ -s "$work/err.txt" ] && fail "$environment: stderr was: $(cat "$work/err.txt")"
done
for value in 0 5 x ""; do
  width=$(widthWith KELVARO_SCALE="$value")
  [ "$width" = 794 ] || fail "KELVARO_SCALE=\"$value\": the window is $width pixels wide, not 794"
  [ "$(grep -c . "$work/err.txt")" -eq 1 ] && grep -q "^KELVARO_SCALE must be a whole number from 1 to 4, not \"$value\"" "$work/err.txt" ||
    fail "KELVARO_SCALE=\"$value\": stderr was: $(cat "$work/err.txt")"
done
echo "the scale from KELVARO_SCALE, else GDK_SCALE; an invalid one gives scale 1 and one line"
