#!/usr/bin/env bash
# Runs the commands of the READMEs as written, so that they cannot drift from
# what works.
#
#   tools/check-readme.sh                  README.md's "Installing" section
#   tools/check-readme.sh --windows BUILD  README.txt of the zip that
#                                          tools/build-windows.sh made in BUILD
#
# README.md: the shell commands of its "Installing" section (its ```sh
# blocks) run as written, as a normal user, in a fresh copy of the files git
# tracks or would track, with a temporary home, so that `~/.local` is a
# temporary prefix. Run as root, it makes a system user for this (and removes
# it again); when none can be made it says so and skips. A `sudo apt
# install` line is simulated (apt-get --simulate: the files must exist and
# their dependencies be installable); any other sudo line is shown and
# skipped, since this check changes nothing outside its temporary folder.
#
# README.txt: the zip is unpacked into C:\Tools of a fresh Wine prefix, and
# the README's examples run there under Wine's cmd as a user types them,
# from a folder holding a generated show.fseq and the README's play.json:
# every indented line that starts with sevrin, cuer or set, in one console
# session, and the batch file (the indented block that starts with
# "@echo off"). cuer talks to the stand-in host on a loopback address of its
# own (-i is added); every example must end with status 0. The zip's text
# files must have Windows line ends and be ASCII or UTF-8 with a byte-order
# mark; the README ASCII, naming only files that the zip holds.
set -euo pipefail
cd "$(dirname "$0")/.."

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
address=127.0.12.1

fail() {
  echo "check-readme: $*" >&2
  exit 1
}

# Line ends CR LF throughout, the text ASCII or UTF-8 behind a byte-order mark.
check_windows_text() {
  local file=$1 name=$2
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
    fail "$name does not end with CR LF"
  if LC_ALL=C grep -q $'\(^\|[^\r]\)$' "$file"; then
    fail "$name has a line without CR LF"
  fi
  if LC_ALL=C grep -q -P '[^\x00-\x7f]' "$file"; then
    [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
      fail "$name is not ASCII and has no UTF-8 byte-order mark"
    iconv -f UTF-8 -t UTF-8 "$file" >/dev/null || fail "$name is not UTF-8"
  fi
}

check_zip_texts() {
  local folder=$1 file
  while IFS= read -r -d '' file; do
    check_windows_text "$file" "${file#"$folder"/}"
  done < <(find "$folder" -name '*.txt' -print0)
  if LC_ALL=C grep -n -P '[^\x00-\x7f]' "$folder/README.txt"; then
    fail "README.txt is not ASCII"
  fi
  if tr -d '\r' <"$folder/README.txt" | grep -n -i -w -E 'apt|apt-get|sudo|cmake|man|deb'; then
    fail "README.txt speaks of the Linux installation"
  fi
  local named
  for named in $(tr -d '\r' <"$folder/README.txt" | grep -o -E '[A-Za-z]+(\\[A-Za-z]+)*\.txt|[a-z]+\\( |$)' | sort -u); do
    [ -e "$folder/${named//\\//}" ] || fail "README.txt names $named, which the zip lacks"
  done
}

# Sorts the README's indented lines into console commands (one a line, in
# order) and the lines of the batch example.
split_examples() {
  local readme=$1 commands=$2 batch=$3
  tr -d '\r' <"$readme" | awk -v commands="$commands" -v batch="$batch" '
    !/^    / { block = 0; next }
    !block { block = 1; inbatch = ($0 == "    @echo off") }
    inbatch { print substr($0, 5) > batch; next }
    /^    (sevrin|cuer|set) / { print substr($0, 5) > commands }'
  [ -s "$commands" ] || fail "README.txt shows no command"
  [ -s "$batch" ] || fail "README.txt shows no batch file"
}

# Whether a command names the machine to talk to; only the stand-in host's
# may be reached, so such a command is never run.
names_address() {
  grep -q -E '(^| )(-i|/i|--IPAddress|/IPAddress)([ =]|$)' <<<"$1"
}

# What cannot run here is named, with the reason, and left out.
runnable() {
  case $1 in
  *findstr*) echo "check-readme: not run: $1 (Wine's findstr does nothing)" >&2; return 1 ;;
  cuer\ *) if names_address "$1"; then
      echo "check-readme: not run: $1 (another machine)" >&2
      return 1
    fi ;;
  esac
}

# cuer is sent to the stand-in host.
at_stand_in() {
  sed "s/^cuer /cuer -i $address /"
}

start_stand_in() {
  local folder=$1
  cat >"$folder/routes.json" <<'EOF'
{"routes": [
  {"method": "POST", "path": "/CuerAutomation", "body": "{\"res\":200,\"msg\":\"Playing Show 1.\",\"step\":0}"},
  {"method": "GET", "path": "/getVersion", "body": "1.0"}
]}
EOF
  python3 tests/client/stand_in_host.py --address "$address" --port 49913 --port 49914 \
    --routes "$folder/routes.json" --record "$folder/requests.jsonl" --ready "$folder/ready" \
    --lifetime 600 &
  stand_in=$!
  local waited=0
  until [ -e "$folder/ready" ]; do
    if ! kill -0 "$stand_in" 2>/dev/null || [ $waited -ge 200 ]; then
      fail "the stand-in host did not start"
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# A fresh prefix, as a new user's; the null graphics driver lets programs
# start without a display.
prepare_prefix() {
  mkdir -p "$WINEPREFIX"
  "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$wineserver" -k || true
  "$wineserver" -w || true
  "$wineserver" -p
}

check_windows_readme() {
  local build=$1 zips
  zips=("$build"/tessaly-tools-*-win64.zip)
  if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
    fail "no single zip in $build"
  fi
  local seqgen=$build/tools/seqgen/seqgen.exe
  [ -f "$seqgen" ] || fail "$seqgen is missing"
  seqgen=$(realpath "$seqgen")

  work=$(mktemp -d)
  stand_in=
  export WINEPREFIX=$work/wine WINEDEBUG=-all LC_ALL=C.UTF-8
  trap 'if [ -n "$stand_in" ]; then kill "$stand_in" 2>/dev/null || true; fi
        "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
  prepare_prefix
  mkdir -p "$WINEPREFIX/drive_c/Tools" "$WINEPREFIX/drive_c/Shows"
  unzip -q "${zips[0]}" -d "$WINEPREFIX/drive_c/Tools"
  local folder
  folder=$(echo "$WINEPREFIX"/drive_c/Tools/tessaly-tools-*-win64)
  [ -f "$folder/README.txt" ] || fail "the zip has no README.txt in its folder"
  echo "check-readme: the zip's text files"
  check_zip_texts "$folder"

  split_examples "$folder/README.txt" "$work/commands.txt" "$work/batch.txt"
  local shows=$WINEPREFIX/drive_c/Shows
  tr -d '\r' <"$folder/README.txt" | grep -E '^    \{"cmd":"playSequence"' | sed 's/^    //' >"$shows/play.json"
  [ "$(wc -l <"$shows/play.json")" -eq 1 ] || fail "README.txt shows no single play.json"
  (cd "$shows" && "$wine64" "$seqgen" show.fseq --frames 100 --channels 600 --step 25 \
     --range 0+600 >/dev/null) || fail "seqgen.exe failed"
  local line
  while IFS= read -r line; do
    case $line in
    cuer\ *) ! names_address "$line" || fail "the batch example names another machine: $line" ;;
    esac
  done <"$work/batch.txt"
  at_stand_in <"$work/batch.txt" | sed 's/$/\r/' >"$shows/example.bat"
  start_stand_in "$work"

  # One console session, typed in: each command is followed by its status.
  local ran=()
  while IFS= read -r line; do
    runnable "$line" && ran+=("$(at_stand_in <<<"$line")")
  done <"$work/commands.txt"
  ran+=("call example.bat")
  local i
  for i in "${!ran[@]}"; do
    printf '%s\r\necho readme-status %d %%errorlevel%%\r\n' "${ran[$i]}" "$i"
  done >"$work/typed.txt"
  echo "check-readme: running the examples of README.txt under Wine's cmd in C:\\Shows"
  (cd "$shows" && "$wine64" cmd <"$work/typed.txt") | tr -d '\r' | sed -E 's/^[A-Z]:\\[^>]*>//' \
    >"$work/session.txt" || true
  grep -v '\] \[debug\] ' "$work/session.txt"

  for i in "${!ran[@]}"; do
    grep -q -x "readme-status $i 0" "$work/session.txt" ||
      fail "${ran[$i]}: not status 0 ($(grep "^readme-status $i " "$work/session.txt" || echo "did not run"))"
  done
  local version=${folder##*/tessaly-tools-}
  grep -q -x "${version%-win64}" "$work/session.txt" || fail "sevrin -v did not print the version"
  local header
  header=$(tr -d '\r' <"$folder/README.txt" | sed -n 's/^    \({"Name": \)/\1/p')
  grep -F -x -q "$(sed -E 's/"ID": "[0-9]+"/"ID": "987"/' <<<"$header")" \
    < <(sed -E 's/"ID": "[0-9]+"/"ID": "987"/' "$work/session.txt") ||
    fail "no header line as README.txt shows it: $header"
  grep -q 'Playing Show 1\. (result 200)' "$work/session.txt" ||
    fail "the batch example did not set the variables"
  python3 - "$work/requests.jsonl" <<'EOF' || fail "cuer did not send the commands of README.txt"
import json, sys
posts = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
posts = [json.loads(entry["body"]) for entry in posts if entry["method"] == "POST"]
plays = [command for command in posts if command.get("cmd") == "playSequence"]
sys.exit(0 if len(plays) == 2 and all(c["args"] == ["Show 1", "true"] for c in plays) else 1)
EOF
  echo "check-readme: README.txt ok (${#ran[@]} examples)"
}

if [ "${1:-}" = --windows ]; then
  [ $# -eq 2 ] || { echo "usage: $0 [--windows BUILD]" >&2; exit 2; }
  check_windows_readme "$2"
  exit 0
fi

section="## Installing"

commands=$(awk -v section="$section" '
  /^## / { inside = ($0 == section) }
  inside && /^```/ { if (fenced) { fenced = 0 } else if ($0 == "```sh") { fenced = 1; blocks++ }; next }
  inside && fenced { print }
  END { if (!blocks) exit 1 }' README.md) ||
  { echo "check-readme: no \`\`\`sh block in the README section \"$section\""; exit 1; }

work=$(mktemp -d)
user=
cleanup() {
  rm -rf "$work"
  if [ -n "$user" ]; then userdel "$user" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
chmod 755 "$work"
mkdir "$work/src" "$work/home" "$work/tmp"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$work/src"

cat >"$work/readme.sh" <<'EOF'
sudo() {
  { set +x; } 2>/dev/null
  case "${1:-} ${2:-}" in
    "apt install" | "apt-get install")
      shift 2
      echo "check-readme: simulated, as it needs root: sudo apt install $*"
      apt-get install --simulate "$@" | grep -E '^(Inst|Conf) ' ;;
    *)
      echo "check-readme: skipped, as it needs root: sudo $*" ;;
  esac
  set -x
}
PS4='readme$ '
set -euxo pipefail
cd "$CHECK_SOURCE"
EOF
printf '%s\n' "$commands" >>"$work/readme.sh"

environment=(env -i "HOME=$work/home" "TMPDIR=$work/tmp" "CHECK_SOURCE=$work/src"
             PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
if [ "$(id -u)" -eq 0 ]; then
  name=tessaly-readme-check
  if ! id "$name" >/dev/null 2>&1; then
    if ! useradd --system --no-create-home --shell /usr/sbin/nologin "$name"; then
      echo "check-readme: SKIPPED: cannot make the normal user $name to run the commands as"
      exit 0
    fi
    user=$name
  fi
  chown -R "$name:" "$work/src" "$work/home" "$work/tmp"
  run=(runuser -u "$name" -- "${environment[@]}")
else
  name=$(id -un)
  run=("${environment[@]}")
fi

echo "check-readme: running the commands of \"$section\" as $name in $work/src"
"${run[@]}" bash "$work/readme.sh" </dev/null
echo "check-readme: ok"
