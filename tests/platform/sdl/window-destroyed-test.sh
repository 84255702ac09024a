#!/usr/bin/env bash
# kelvaro's window destroyed by another program (xdotool windowclose
# destroys the X window): the program ends as after its close box, with
# exit code 0 and nothing on stderr; once while it steps, once with
# stepping stopped, when it draws nothing that would run into the loss.
#   window-destroyed-test.sh KELVARO WORKDIR
set -u
program=$1
work=$2
here=$(dirname "$0")
. "$here/../../lib.sh"
. "$here/window.sh"
emptyFolder "$work"

startXvfb || exit 1

for stepping in running stopped; do
  "$program" 2>"$work/err-$stepping.txt" &
  programPid=$!
  window=$(waitForWindow KELVARO) || fail "no window named KELVARO"
  clientGeometry "$window" || fail "cannot find the client area"
  sleep 0.5
  [ "$stepping" = stopped ] && clickClient 740 88 && sleep 0.5
  xdotool windowclose "$window"
  waitUntil 5 ended "$programPid" || fail "$stepping: kelvaro still runs five seconds after its window was destroyed"
  wait "$programPid"
  code=$?
  programPid=""
  [ "$code" -eq 0 ] || fail "$stepping: exit code $code; stderr: $(head -n 3 "$work/err-$stepping.txt")"
  [ -s "$work/err-$stepping.txt" ] && fail "$stepping: stderr was: $(head -n 3 "$work/err-$stepping.txt")"
  echo "$stepping: ended with exit code 0 after its window was destroyed"
done
