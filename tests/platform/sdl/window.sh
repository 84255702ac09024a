# Sourced by the tests of the real program's window under Xvfb, after
# tests/lib.sh: where the client area lies on the screen, and its pixels.
# fail prints one FAIL line and ends the test; the program started as
# programPid and the private Xvfb end with the test, however it ends.

fail() { echo "FAIL: $*" >&2; exit 1; }

programPid=""
stopProgram() {
  if [ -n "$programPid" ]; then
    kill "$programPid" 2>/dev/null
    wait "$programPid" 2>/dev/null
    programPid=""
  fi
}
trap 'stopProgram; stopXvfb' EXIT

# emptyFolder DIR: the test's own folder, made or emptied.
emptyFolder() {
  mkdir -p "$1"
  rm -f "$1"/*
}

# clientGeometry WINDOW [SCALE]: sets clientX, clientY, clientWidth and
# clientHeight to the screen box of kelvaro's client area, 794 by 575 pixels
# of the program's (SCALE times that on the screen). The window is the bare
# client area, or a frame of equal borders around it and a caption above.
clientGeometry() {
  local geometry scale=${2:-1} windowX windowY windowWidth windowHeight border
  geometry=$(xwininfo -id "$1") || return 1
  windowX=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
  windowY=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
  windowWidth=$(sed -n 's/.*Width: *//p' <<<"$geometry")
  windowHeight=$(sed -n 's/.*Height: *//p' <<<"$geometry")
  clientWidth=$(( 794 * scale ))
  clientHeight=$(( 575 * scale ))
  border=$(( (windowWidth - clientWidth) / 2 ))
  clientX=$(( windowX + border ))
  clientY=$(( windowY + windowHeight - clientHeight - border ))
}

# clientShot FILE [LEFT TOP WIDTH HEIGHT]: the client area, or the box of
# it given in screen pixels from the client's corner, as raw RGB bytes.
clientShot() {
  local box="${clientWidth}x${clientHeight}+${clientX}+${clientY}"
  [ $# -eq 5 ] && box="${4}x${5}+$(( clientX + $2 ))+$(( clientY + $3 ))"
  import -window root -crop "$box" +repage -depth 8 "rgb:$1"
}

# pixelOf FILE WIDTH X Y: the pixel (X, Y) of a raw RGB shot WIDTH pixels
# wide, as "R G B".
pixelOf() {
  od -An -tu1 -j $(( ($4 * $2 + $3) * 3 )) -N 3 "$1" | xargs
}

# clickClient X Y: a left click at client pixel (X, Y) on the screen.
clickClient() {
  xdotool mousemove --sync $(( clientX + $1 )) $(( clientY + $2 )) click 1
}
