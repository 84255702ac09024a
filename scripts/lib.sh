# Shared by scripts/test and scripts/run: installing what is missing and
# building with a preset. Source it; it defines functions only.

# Debian packages the build and the tests need. Packages ending in :i386
# need the i386 architecture, which is added when one of them is missing.
KELVARO_BUILD_PACKAGES="build-essential cmake pkg-config libgtest-dev
  libbenchmark-dev libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev
  fonts-liberation2 libx11-dev"
KELVARO_TEST_PACKAGES="xvfb xdotool imagemagick x11-utils
  g++-mingw-w64-i686 wine wine32:i386 desktop-file-utils python3 dpkg-dev
  clang libclang-rt-14-dev valgrind lintian appstream man-db"
# The browser build: Debian's Emscripten, whose tools need node-acorn; and
# the browser its test drives, with npm for the test's driver, installed
# only when missing since some builds of node bring their own.
KELVARO_WEB_BUILD_PACKAGES="emscripten node-acorn"
KELVARO_WEB_PACKAGES="$KELVARO_WEB_BUILD_PACKAGES chromium"
KELVARO_NPM_PACKAGE="npm"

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

# buildPreset NAME [TARGET...]: configures and builds with the preset.
buildPreset() {
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null || return 1
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --parallel "$(nproc)" --target "$@"
  else
    cmake --build --preset "$preset" --parallel "$(nproc)"
  fi
}
