#!/usr/bin/env bash
# Pasting into kelvaro's fields under Xvfb, from clipboards that are hard to
# read: a large one (handed over in pieces), one whose first line is empty,
# and one whose owner never answers. The first pastes its first line; the
# others leave the field as it was; none changes the clipboard.
#   paste-test.sh KELVARO SILENT-OWNER WORKDIR
set -u
program=$1
silentOwner=$2
work=$3
here=$(dirname "$0")
. "$here/../../lib.sh"
. "$here/window.sh"
emptyFolder "$work"

ownerPid=""
trap '[ -n "$ownerPid" ] && kill "$ownerPid" 2>/dev/null; stopProgram; stopXvfb' EXIT
startXvfb || exit 1

"$program" 2>"$work/err.txt" &
programPid=$!
window=$(waitForWindow KELVARO) || fail "no window named KELVARO"
clientGeometry "$window" || fail "cannot find the window's client area"

# The fields' boxes in client pixels, by tag.
declare -A fieldX=([4]=38 [5]=38 [6]=38 [9]=38 [13]=553)
declare -A fieldY=([4]=115 [5]=135 [6]=155 [9]=215 [13]=185)
fieldShot() { clientShot "$work/$2" "${fieldX[$1]}" "${fieldY[$1]}" 75 18; }
sameFields() { fieldShot "$1" a.rgb && fieldShot "$2" b.rgb && cmp -s "$work/a.rgb" "$work/b.rgb"; }
asAtStart() { fieldShot "$1" now.rgb && cmp -s "$work/now.rgb" "$work/start-$1.rgb"; }
focusField() { clickClient $(( fieldX[$1] + 30 )) $(( fieldY[$1] + 9 )); }
# Selects the field's whole text, pastes over it and presses Enter; then
# another field takes the focus, so that the next tick shows the tag's value
# in the field pasted into.
pasteInto() {
  focusField "$1"
  xdotool key ctrl+a ctrl+v Return
  focusField 9
}

# The fields pasted into hold constant tags: P= .5000, TL= 30.0000, P= 1.
sleep 1
for tag in 4 6 13; do fieldShot "$tag" "start-$tag.rgb" || fail "no screenshot"; done

# About a megabyte: "0.25", then lines of 99 characters with a NUL in each.
{ printf '0.25\n'; yes '123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890#abcdefgh' \
    | head -n 10700; } | tr '#' '\000' >"$work/large.txt"
xclip -selection clipboard -i "$work/large.txt" || fail "xclip cannot take the clipboard"
pasteInto 4
focusField 5
xdotool key ctrl+a type 0.25
xdotool key Return
focusField 9
waitUntil 5 sameFields 4 5 || fail "the large clipboard's first line, 0.25, did not reach tag 4 (compare P= with I=)"
timeout 5 xclip -selection clipboard -o >"$work/large-after.txt" || fail "the clipboard cannot be read after the paste"
cmp -s "$work/large.txt" "$work/large-after.txt" ||
  fail "the paste changed the clipboard: $(wc -c <"$work/large-after.txt") bytes of $(wc -c <"$work/large.txt") are left"

printf '\n55' | xclip -selection clipboard -i
pasteInto 6
waitUntil 5 asAtStart 6 || fail "a clipboard whose first line is empty changed tag 6's field"
[ "$(timeout 5 xclip -selection clipboard -o | od -An -tx1 | xargs)" = '0a 35 35' ] || fail "the paste changed the clipboard \"\\n55\""

"$silentOwner" >"$work/owner.txt" &
ownerPid=$!
waitForLine "$work/owner.txt" ready || fail "the silent owner did not take the clipboard"
pasteInto 13
waitUntil 5 asAtStart 13 || fail "a clipboard whose owner never answers changed tag 13's field"
grep -qx lost "$work/owner.txt" && fail "the paste took the clipboard from its owner"
kill -0 "$programPid" 2>/dev/null || fail "kelvaro ended: $(head -n 3 "$work/err.txt")"
echo "paste: a large clipboard pasted, an empty first line and a silent owner left the fields, the clipboard never changed"
