#!/usr/bin/env bash
# Runs the shell commands of the README's "Installing" section (its ```sh
# blocks) as written, so that the README cannot drift from what works: as a
# normal user, in a fresh copy of the files git tracks or would track, with a temporary home,
# so that `~/.local` is a temporary prefix. Run as root, it makes a system
# user for this (and removes it again); when none can be made it says so and
# skips. A `sudo apt install` line is simulated (apt-get --simulate: the
# files must exist and their dependencies be installable); any other sudo
# line is shown and skipped, since this check changes nothing outside its
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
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
