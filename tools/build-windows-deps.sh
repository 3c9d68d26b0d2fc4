#!/usr/bin/env bash
# Builds the libraries the 64-bit Windows programs link statically (zstd,
# libcurl with Schannel, the wxWidgets base library, GoogleTest) from the
# source packages of the running Debian release, and gathers the header-only
# ones (fmt, spdlog, nlohmann json, argparse) beside them.
#
# The result lives in a cache prefix outside the repository, named after the
# source versions and the compiler, so it is kept between runs and rebuilt
# only when it is missing or a version changes. The machine's own apt
# configuration is never touched: the deb-src list and its indexes are private
# to the cache.
#
# Usage: build-windows-deps.sh TOOLCHAIN_FILE
# Prints the prefix as its last line of standard output.
set -euo pipefail

toolchain=$(realpath "$1")
cache_root=${TESSALY_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaly-win64-deps}
jobs=$(nproc)
host=x86_64-w64-mingw32
# Raised whenever the recipe below changes what ends up in the prefix.
recipe=3

log() { printf 'deps: %s\n' "$*" >&2; }

mkdir -p "$cache_root/apt/sources" "$cache_root/apt/lists/partial" "$cache_root/apt/cache/archives/partial"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$cache_root/apt/sources/deb-src.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
apt_private=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$cache_root/apt/sources"
  -o Dir::State::Lists="$cache_root/apt/lists"
  -o Dir::Cache="$cache_root/apt/cache"
)

refresh_index() {
  local stamp=$cache_root/apt/updated
  if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440)" ]; then
    log "refreshing the private source index"
    apt-get "${apt_private[@]}" update -qq >&2
    touch "$stamp"
  fi
}

# Versions of a source package in the private index, newest first.
source_versions() {
  apt-cache "${apt_private[@]}" showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -Vr -u
}

# SHA-256 sums of the files of one version of a source package, from the
# private index, as sha256sum --check reads them.
indexed_sums() {
  apt-cache "${apt_private[@]}" showsrc --only-source "$1" | awk -v version="$2" '
    /^Package:/ { record = 0 }
    /^Version:/ { record = ($2 == version) }
    /^[^ ]/ { sums = ($1 == "Checksums-Sha256:") }
    record && sums && /^ / { print $1 "  " $3; found = 1 }
    END { if (!found) exit 1 }'
}

# Whether the files kept in a folder are those of the archive's index. apt
# verified that index with the Debian archive key (signed-by above), so this
# is the archive's signature over these very bytes, kept files included. It
# replaces the check dpkg-source would make of the uploader's signature inside
# the .dsc, which cannot be made here: it needs the debian-keyring package
# (28 MB of developers' keys), and even with it Debian 12's gpgv rejects the
# key that signed wxwidgets3.2 3.2.2+dfsg-2 (SHA-1 self-signatures), so it
# would print a warning for every package or fail for one.
matches_index() {
  local sums
  sums=$(indexed_sums "$1" "$2") || return 1
  (cd "$3" && sha256sum --check --quiet --strict <<<"$sums" >&2)
}

# Fetches a source package into the kept download folder, trying the versions
# of the index from the newest down (a mirror may list a version that it does
# not carry); prints the version it has. Kept files that no longer match the
# index are fetched again.
fetch_source() {
  local pkg=$1
  local dir=$cache_root/sources/$pkg v
  mkdir -p "$dir"
  for v in $(source_versions "$pkg"); do
    if [ -e "$dir/$v/.fetched" ]; then
      if matches_index "$pkg" "$v" "$dir/$v"; then
        echo "$v"
        return 0
      fi
      log "the kept files of $pkg $v differ from the archive's index; fetching them again"
    fi
    # Known missing from the mirror since the index was last refreshed.
    if [ "$dir/$v.unavailable" -nt "$cache_root/apt/updated" ]; then
      continue
    fi
    rm -rf "$dir/$v"
    mkdir -p "$dir/$v"
    log "fetching the source package $pkg $v"
    if (cd "$dir/$v" && apt-get "${apt_private[@]}" source -qq --download-only "$pkg=$v" >&2) &&
       matches_index "$pkg" "$v" "$dir/$v"; then
      touch "$dir/$v/.fetched"
      echo "$v"
      return 0
    fi
    log "$pkg $v cannot be fetched; trying an older version"
    rm -rf "$dir/$v"
    touch "$dir/$v.unavailable"
  done
  log "no version of the source package $pkg can be fetched"
  return 1
}

refresh_index
declare -A version
for pkg in libzstd curl wxwidgets3.2 googletest; do
  version[$pkg]=$(fetch_source "$pkg")
done
log "every file of the source packages matches the archive's signed index (see matches_index)"
compiler=$($host-gcc-posix -dumpfullversion)
key="zstd-${version[libzstd]}_curl-${version[curl]}_wx-${version[wxwidgets3.2]}_gtest-${version[googletest]}_gcc-${compiler}_r${recipe}"
key=${key//[:~+]/.}
prefix=$cache_root/$key

if [ -e "$prefix/.complete" ]; then
  log "using the cached prefix $prefix"
  echo "$prefix"
  exit 0
fi

work=$cache_root/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/licenses"
cd "$work"

unpack() {
  local pkg=$1
  local dsc
  dsc=$(ls "$cache_root/sources/$pkg/${version[$pkg]}"/*.dsc | head -n1)
  # Checked against the signed index when fetched or taken from the cache
  # (fetch_source); see there why dpkg-source does not check it again.
  dpkg-source --no-check -x "$dsc" "$work/$pkg" >&2
}

build_zstd() {
  unpack libzstd
  cmake -S "$work/libzstd/build/cmake" -B "$work/libzstd-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_MULTITHREAD_SUPPORT=ON \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF >&2
  cmake --build "$work/libzstd-build" -j"$jobs" >&2
  cmake --install "$work/libzstd-build" >&2
  cp "$work/libzstd/LICENSE" "$prefix/licenses/zstd.txt"
}

build_curl() {
  unpack curl
  cd "$work/curl"
  ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" \
    --disable-shared --enable-static --with-schannel --with-zlib=/usr/$host \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-ngtcp2 \
    --without-nghttp3 --without-libidn2 --without-winidn --without-libssh2 --without-libssh \
    --without-librtmp --without-gssapi --disable-ldap --disable-ldaps --disable-manual >&2
  make -C lib -j"$jobs" >&2
  make -C lib install >&2
  make -C include install >&2
  make install-pkgconfigDATA >&2 || true
  cp COPYING "$prefix/licenses/curl.txt"
  cd "$work"
}

build_wx() {
  unpack wxwidgets3.2
  mkdir -p "$work/wx-build"
  cd "$work/wx-build"
  "$work/wxwidgets3.2/configure" --host=$host CC=$host-gcc-posix CXX=$host-g++-posix \
    --prefix="$prefix" --disable-gui --disable-shared --enable-unicode --with-zlib=sys \
    --without-expat --without-regex --without-liblzma --without-libcurl \
    --disable-sockets --disable-ipc --disable-protocols --disable-url --disable-fs_inet \
    --disable-webrequest --disable-secretstore --disable-mediactrl >&2
  make -j"$jobs" >&2
  make install >&2
  # The GUI-less install leaves out a header that wx/init.h includes on Windows.
  local incdir
  incdir=$(find "$prefix/include" -maxdepth 1 -name 'wx-*' | head -n1)
  mkdir -p "$incdir/wx/msw"
  cp "$work/wxwidgets3.2/include/wx/msw/init.h" "$incdir/wx/msw/init.h"
  cp "$work/wxwidgets3.2/docs/licence.txt" "$prefix/licenses/wxwidgets.txt"
  cd "$work"
}

build_gtest() {
  unpack googletest
  cmake -S "$work/googletest" -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF >&2
  cmake --build "$work/gtest-build" -j"$jobs" >&2
  cmake --install "$work/gtest-build" >&2
  cp "$work/googletest/LICENSE" "$prefix/licenses/googletest.txt"
}

# Header-only libraries: the same release's -dev packages, copied so that the
# cross build never puts the Linux include folder on its search path.
gather_headers() {
  cp -r /usr/include/fmt /usr/include/spdlog /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/include/argparse"
  cp /usr/include/nthash/argparse.hpp "$prefix/include/argparse/argparse.hpp"
  cp /usr/share/doc/libfmt-dev/copyright "$prefix/licenses/fmt.txt"
  cp /usr/share/doc/libspdlog-dev/copyright "$prefix/licenses/spdlog.txt"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licenses/nlohmann-json.txt"
  cp /usr/share/doc/libnthash-dev/copyright "$prefix/licenses/argparse.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licenses/zlib.txt"
  cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$prefix/licenses/gcc-runtime.txt" 2>/dev/null ||
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licenses/gcc-runtime.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/licenses/mingw-w64-runtime.txt"
}

started=$(date +%s)
gather_headers
build_zstd
build_gtest
build_curl
build_wx
touch "$prefix/.complete"
rm -rf "$work"
log "dependencies built in $(($(date +%s) - started)) s into $prefix"
echo "$prefix"
