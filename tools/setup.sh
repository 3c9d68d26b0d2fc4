#!/usr/bin/env bash
# Installs, from the distribution's packages, everything the build, the
# tests, the install and the Debian package of sevrin and cuer need. Safe to
# run again: it only installs what is missing, and does nothing at all when
# everything is present.
#
#   tools/setup.sh [--lint]     --lint: also lintian, which CI runs on the package
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libspdlog-dev libfmt-dev libzstd-dev zlib1g-dev
  nlohmann-json3-dev libcurl4-openssl-dev libwxgtk3.2-dev libnthash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zstd python3 curl clang libclang-rt-14-dev time
  # the Debian package: CPack's file-type test, dpkg-shlibdeps, objcopy
  file dpkg-dev binutils
)
case "${1:-}" in
  --lint) packages+=(lintian) ;;
  "") ;;
  *) echo "usage: tools/setup.sh [--lint]"; exit 1 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all build dependencies are present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: not root; running with sudo:"
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}"
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
