#!/usr/bin/env bash
# Checks the installation and packaging of a finished build (default: build):
# the install into a staging prefix of its own, whose library headers are
# exactly the public ones; the example program and a program using every
# public name (tools/library-consumer) built as separate projects against
# the installed library and run; programs that touch an internal header or
# member, which must not compile against it; and the Debian packages, made into a folder of their own: their
# control fields and files, stripped programs whose debug information is in
# the -dbgsym package, both programs running from the extracted package, and
# lintian. Nothing here depends on an earlier install or package run.
#
#   tools/package-check.sh [--lint] [BUILD]
#
# lintian runs when it is installed (bash tools/setup.sh --lint) and must
# report no error and no warning; --lint makes it required.
set -euo pipefail
cd "$(dirname "$0")/.."

lint=optional
if [ "${1:-}" = --lint ]; then
  lint=required
  shift
fi
build=${1:-build}
[ -f "$build/CPackConfig.cmake" ] || { echo "package-check: $build is not a configured build"; exit 1; }

# Tags lintian reports on the packages that are accepted, each with its reason.
# There is no error and no warning left; these are all of level info.
accepted_tags=(
  # CPack strips with --strip-unneeded, which keeps the small .comment section
  # (compiler version strings).
  binary-has-unneeded-section
  # "Ouput fseq File" is the help text of sevrin -o, kept as it is for the
  # scripts and documentation that quote it.
  spelling-error-in-binary
  # The -dbgsym package links its doc folder to the one of tessaly-tools, on
  # which it depends exactly; lintian cannot see that package from the .ddeb.
  cannot-check-whether-usr-share-doc-symlink-points-to-foreign-package
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package-check: $*"; exit 1; }
expect_files() {
  local root=$1 f
  shift
  for f in "$@"; do
    [ -e "$root/$f" ] || fail "$f is missing in $root"
  done
}
docs=(share/doc/tessaly-tools/copyright share/doc/tessaly-tools/changelog.gz)
programs=(bin/sevrin bin/cuer share/man/man1/sevrin.1.gz share/man/man1/cuer.1.gz
          share/bash-completion/completions/sevrin share/bash-completion/completions/cuer
          "${docs[@]}")

for component in programs library; do
  manifest=$build/install_manifest_$component.txt
  if [ -e "$manifest" ] && [ ! -w "$manifest" ]; then
    fail "$manifest belongs to another user (an install with sudo); remove it first"
  fi
done

echo "package-check: installing into $work/prefix"
# One component at a time: the package is made of the programs component
# alone, so every file it needs must be in it.
for component in programs library; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
expect_files "$work/prefix" "${programs[@]}" include/sequence_file/FSEQFile.h \
             lib/cmake/SequenceFile/SequenceFileConfig.cmake
# The installed headers are exactly the public ones, and each includes only
# installed headers of the library.
public_headers="ChannelRange.h CompressionType.h FSEQFile.h UncompressedFrameData.h V1FSEQFile.h
V2FSEQFile.h VariableHeader.h"
installed=$(cd "$work/prefix/include" && find sequence_file -mindepth 1 | sed 's|^sequence_file/||' | sort)
[ "$installed" = "$(printf '%s\n' $public_headers | sort)" ] ||
  fail "installed headers are not the public ones: $(echo $installed)"
for header in "$work"/prefix/include/sequence_file/*.h; do
  for included in $(sed -n 's|^#include [<"]\(sequence_file/[^>"]*\)[>"].*|\1|p' "$header"); do
    [ -f "$work/prefix/include/$included" ] ||
      fail "$(basename "$header") includes $included, which is not installed"
  done
done
"$work/prefix/bin/sevrin" --version

echo "package-check: building the example against the installed library"
cmake -S examples/channel_summary -B "$work/example" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$build/tools/seqgen/seqgen" "$work/demo.fseq" --compression zstd --frames 300 --channels 12 >/dev/null
"$work/example/channel_summary" "$work/demo.fseq" >"$work/summary.txt"
head -n 5 "$work/summary.txt"

echo "package-check: building a program that uses every public name"
cmake -S tools/library-consumer -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
mkdir "$work/consumer-files"
"$work/consumer/library_consumer" "$work/consumer-files" >"$work/consumer.txt" ||
  fail "the public-name program failed: $(tail -n 3 "$work/consumer.txt")"
tail -n 1 "$work/consumer.txt"

# What lies behind the boundary does not compile against the installed tree:
# each line of tools/library-consumer/internal-uses.txt is one program that
# must fail, judged against the program above compiled the same way, which
# must not.
echo "package-check: programs that touch internal names fail to compile"
bash tools/must-not-compile.sh tools/library-consumer/library_consumer.cpp \
  "$(printf '#include <sequence_file/V1FSEQFile.h>\n#include <sequence_file/V2FSEQFile.h>')" \
  tools/library-consumer/internal-uses.txt \
  -- "${CXX:-c++}" -std=c++20 -fsyntax-only -I"$work/prefix/include" ||
  fail "a program touching internal names compiles against the installed library"

echo "package-check: building the Debian packages in $work/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null
debs=("$work"/package/tessaly-tools_*.deb)
ddebs=("$work"/package/tessaly-tools-dbgsym_*.ddeb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single tessaly-tools package was made"
[ ${#ddebs[@]} -eq 1 ] && [ -f "${ddebs[0]}" ] || fail "no single -dbgsym package was made"
deb=${debs[0]}
ddeb=${ddebs[0]}
dpkg-deb --field "$deb" Package Version Section Depends Recommends
for field in Section Description Depends; do
  [ -n "$(dpkg-deb --field "$deb" "$field")" ] || fail "the package has no $field"
done
[ "$(dpkg-deb --field "$deb" Description | wc -l)" -gt 1 ] || fail "the package has no long description"
[ "$(dpkg-deb --field "$deb" Recommends)" = bash-completion ] ||
  fail "the package does not recommend bash-completion, which reads its completions"

dpkg-deb -x "$deb" "$work/root"
expect_files "$work/root/usr" "${programs[@]}"
head -n 1 "$work/root/usr/share/doc/tessaly-tools/copyright" | grep -q '^Format: ' ||
  fail "the copyright file is not in the machine-readable format"
gzip -t "$work/root/usr/share/doc/tessaly-tools/changelog.gz" ||
  fail "changelog.gz is not a gzip file"

dpkg-deb -x "$ddeb" "$work/debug"
for program in sevrin cuer; do
  binary=$work/root/usr/bin/$program
  file -b "$binary" | grep -q ', stripped' || fail "$program is not stripped"
  id=$(readelf --notes "$binary" | sed -n 's/^ *Build ID: *//p')
  [ -n "$id" ] || fail "$program has no build id"
  [ -f "$work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "the -dbgsym package has no debug information for $program"
done
"$work/root/usr/bin/sevrin" --version
"$work/root/usr/bin/cuer" -h >/dev/null 2>&1

if command -v lintian >/dev/null; then
  echo "package-check: lintian"
  suppressed=$(IFS=,; echo "${accepted_tags[*]}")
  lintian --fail-on error,warning --display-info --suppress-tags "$suppressed" \
          "$deb" "$ddeb" || fail "lintian reports errors or warnings"
elif [ "$lint" = required ]; then
  fail "lintian is not installed (bash tools/setup.sh --lint)"
else
  echo "package-check: lintian is not installed (bash tools/setup.sh --lint); not run"
fi
echo "package-check: ok"
