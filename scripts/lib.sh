# Shared by scripts/test, its stages and scripts/run: installing what is
# missing, building with a preset, and counted checks. Source it; it defines
# functions and the package lists only.

# kelvaro-class builds on Boost.Beast and Asio (with OpenSSL for TLS),
# nlohmann-json, SQLite, libpq and libsodium; its tests run PostgreSQL's
# server in a cluster of their own and make a certificate with openssl.
KELVARO_CLASS_BUILD_PACKAGES="libboost-dev libssl-dev nlohmann-json3-dev
  libsqlite3-dev libpq-dev libsodium-dev"
KELVARO_CLASS_TEST_PACKAGES="postgresql openssl"

# Debian packages the build and the tests need. Packages ending in :i386
# need the i386 architecture, which is added when one of them is missing.
KELVARO_BUILD_PACKAGES="build-essential cmake pkg-config libgtest-dev
  libbenchmark-dev libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev
  fonts-liberation2 libx11-dev libxext-dev libxrender-dev
  $KELVARO_CLASS_BUILD_PACKAGES"
KELVARO_TEST_PACKAGES="xvfb xdotool imagemagick x11-utils
  g++-mingw-w64-i686 wine wine32:i386 desktop-file-utils python3 dpkg-dev
  clang libclang-rt-14-dev valgrind lintian appstream man-db clang-format
  xclip xauth $KELVARO_CLASS_TEST_PACKAGES"
# The browser build: Debian's Emscripten, whose tools need node-acorn; and
# the browser its test drives, with npm for the test's driver, installed
# only when missing since some builds of node bring their own.
KELVARO_WEB_BUILD_PACKAGES="emscripten node-acorn"
KELVARO_WEB_PACKAGES="$KELVARO_WEB_BUILD_PACKAGES chromium"
KELVARO_NPM_PACKAGE="npm"
# The plot of the class server under load (bench/class-load-plot, the long
# form in docs/performance.md; scripts/test does not draw it).
KELVARO_PLOT_PACKAGES="python3-matplotlib"

say() { printf '%s\n' "$*" >&2; }

packageInstalled() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# ensurePackages PKG...: installs the absent ones with one apt-get update first.
ensurePackages() {
  local missing=() p
  for p in "$@"; do
    packageInstalled "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      say "kelvaro: missing packages (${missing[*]}) and not root, with no sudo to install them"
      return 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    say "kelvaro: missing packages (${missing[*]}) and no apt-get to install them"
    return 1
  fi
  case " ${missing[*]}" in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386 || { say "kelvaro: cannot add the i386 architecture"; return 1; }
      fi ;;
  esac
  say "kelvaro: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get update -q >&2; then
    say "kelvaro: apt-get update failed; cannot install ${missing[*]}"
    return 1
  fi
  if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2; then
    say "kelvaro: apt-get install failed for ${missing[*]}"
    return 1
  fi
}

# buildPreset NAME [TARGET...]: configures and builds with the preset, with
# as many jobs as there are cores, or KELVARO_JOBS on a shared machine.
buildPreset() {
  local preset=$1; shift
  local jobs=${KELVARO_JOBS:-$(nproc)}
  cmake --preset "$preset" >/dev/null || return 1
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --parallel "$jobs" --target "$@"
  else
    cmake --build --preset "$preset" --parallel "$jobs"
  fi
}

# Counted checks. A stage runs each of its checks with `check NAME COMMAND...`
# and ends with `endStage NAME`. Every result is a line in the file named by
# KELVARO_RESULTS: "pass<TAB>NAME", or "fail<TAB>NAME<TAB>WHY". scripts/test
# gives each stage a file of its own and adds them up; a stage run by hand
# makes its own under build/results/.

# beginStage NAME: a fresh results file unless scripts/test gave one.
beginStage() {
  if [ -z "${KELVARO_RESULTS:-}" ]; then
    mkdir -p build/results
    export KELVARO_RESULTS=build/results/$1.txt
  fi
  : >"$KELVARO_RESULTS"
}

# recordResult pass|fail NAME [WHY]
recordResult() {
  if [ "$1" = pass ]; then
    printf 'pass\t%s\n' "$2" >>"$KELVARO_RESULTS"
  else
    printf 'fail\t%s\t%s\n' "$2" "${3:-failed}" >>"$KELVARO_RESULTS"
  fi
}

# checkFail WHY: ends the running check as failed, for that reason.
checkFail() {
  say "FAIL: $*"
  [ -n "${kelvaroReasonFile:-}" ] && printf '%s' "$*" | tr '\n\t' '  ' >>"$kelvaroReasonFile"
  exit 1
}

# check NAME COMMAND...: runs one check and records its result; returns 1
# when it failed. The command runs in a subshell with errexit on, so that
# its first failing step ends it; it runs in the background and is waited
# for, since a subshell in a condition would run with errexit off.
check() {
  local name=$1 status=0 started=$SECONDS why
  shift
  say "== $name"
  kelvaroReasonFile=$(mktemp)
  (
    set -euo pipefail
    "$@"
  ) &
  wait $! || status=$?
  why=$(head -n 1 "$kelvaroReasonFile")
  rm -f "$kelvaroReasonFile"
  kelvaroReasonFile=""
  if [ "$status" -eq 0 ]; then
    recordResult pass "$name"
    say "PASS $name ($(( SECONDS - started )) s)"
    return 0
  fi
  recordResult fail "$name" "${why:-exit code $status}"
  say "FAIL $name ($(( SECONDS - started )) s): ${why:-exit code $status}"
  return 1
}

# recordCtest PRESET JUNIT-FILE: one result per test that ctest ran, from
# its JUnit report; a test passed when it ran and did not fail.
recordCtest() {
  python3 - "$1" "$2" >>"$KELVARO_RESULTS" <<'PYTHON'
import sys
import xml.etree.ElementTree as tree

preset, path = sys.argv[1:]
for case in tree.parse(path).getroot().iter("testcase"):
    name = f"{preset}: {case.get('name')}"
    status = case.get("status")
    if status == "run" and case.find("failure") is None:
        print(f"pass\t{name}")
    else:
        # The first line of its output that says what failed, if one does.
        output = (case.findtext("system-out") or "").splitlines()
        said = [line.strip() for line in output if "Failure" in line or "FAIL" in line or "rror" in line]
        why = said[0][:200] if said else f"{status}; its output is in ctest.log"
        print(f"fail\t{name}\t{why}")
PYTHON
}

# countResults FILE...: prints the passed and failed counts.
countResults() {
  awk -F '\t' '$1 == "pass" { p++ } $1 == "fail" { f++ } END { printf "%d %d\n", p, f }' "$@"
}

# listFailures FILE...: one line per failed check, with its reason.
listFailures() {
  awk -F '\t' '$1 == "fail" { printf "  FAIL %s: %s\n", $2, $3 }' "$@"
}

# endStage NAME: prints the stage's counts and its failures; returns 1 when
# one of its checks failed.
endStage() {
  local passed failed
  read -r passed failed < <(countResults "$KELVARO_RESULTS")
  say "== $1: $passed passed, $failed failed"
  listFailures "$KELVARO_RESULTS" >&2
  [ "$failed" -eq 0 ]
}
