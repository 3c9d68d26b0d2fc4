#!/usr/bin/env bash
# Builds the 64-bit Windows programs on Linux, runs their tests under Wine and
# makes the zip: build-windows/tessaly-tools-<version>-win64.zip.
#
#   bash tools/build-windows.sh            everything
#   bash tools/build-windows.sh --no-tests without the test run
#
# Installs what is missing (the MinGW-w64 toolchain, Wine, the tools of the
# dependency build), builds the static dependencies once into a cache outside
# the repository (tools/build-windows-deps.sh), then configures and builds
# build-windows/ with cmake/mingw-w64-x86_64.cmake. Any compiler warning fails
# the run. With the tests, the examples of the zip's README.txt are run under
# Wine's cmd as well (tools/check-readme.sh --windows).
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=1
for argument in "$@"; do
  case $argument in
  --no-tests) run_tests=0 ;;
  *)
    echo "usage: $0 [--no-tests]" >&2
    exit 2
    ;;
  esac
done

build=build-windows
toolchain=cmake/mingw-w64-x86_64.cmake
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev
  cmake ninja-build make dpkg-dev xz-utils patch bc python3 unzip
  libfmt-dev libspdlog-dev nlohmann-json3-dev libnthash-dev
)

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "windows: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
wineprefix=$PWD/$build/wine

# A Wine prefix of the build's own. Without a display the toolkit's
# synchronous process start waits for ever unless Wine's graphics driver is
# the null one, which takes effect only once the prefix's server restarts.
prepare_wine() {
  if [ -e "$wineprefix/.prepared" ]; then
    return 0
  fi
  echo "windows: preparing the Wine prefix $wineprefix"
  mkdir -p "$wineprefix"
  WINEPREFIX=$wineprefix WINEDEBUG=-all "$wine64" reg add 'HKCU\Software\Wine\Drivers' \
    /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX=$wineprefix "$wineserver" -k || true
  WINEPREFIX=$wineprefix "$wineserver" -w || true
  touch "$wineprefix/.prepared"
}

# One server for the whole build and test run: a server that ends between two
# programs, while the next one connects, is one way a start can fail.
# Wine's own background programs start with the first program the server
# runs and inherit its output; started here, they hold no test's output open.
start_wineserver() {
  WINEPREFIX=$wineprefix "$wineserver" -p
  trap 'WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true' EXIT
  WINEPREFIX=$wineprefix WINEDEBUG=-all "$wine64" cmd /c exit </dev/null >/dev/null 2>&1
}

started=$(date +%s)
install_missing
deps=$(bash tools/build-windows-deps.sh "$toolchain" | tail -n1)
echo "windows: dependencies in $deps"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DTESSALY_WIN_DEPS="$deps"
# The test lists are read by running the test programs under Wine as they are built.
prepare_wine
start_wineserver
# The build has no warnings: any compiler warning fails the run, after the
# build, so that all of them are shown at once.
build_log=$build/build-output.txt
cmake --build "$build" 2>&1 | tee "$build_log"
if grep -q 'warning:' "$build_log"; then
  echo "windows: the build printed compiler warnings:" >&2
  grep 'warning:' "$build_log" >&2
  exit 1
fi

if [ "$run_tests" -eq 1 ]; then
  ctest --test-dir "$build" -j"$(nproc)" --output-on-failure
fi

(cd "$build" && cpack -G ZIP)
if [ "$run_tests" -eq 1 ]; then
  bash tools/check-readme.sh --windows "$build"
fi
echo "windows: $(ls "$build"/tessaly-tools-*-win64.zip) in $(($(date +%s) - started)) s"
