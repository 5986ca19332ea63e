#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the whole job on sample folders: an old edition's saves are exported
# into a move file, staged and imported into the unified app at its next
# start, and a backup is restored at the start after that.
#
#   scripts/demo.sh                     set up this machine, build, run the demonstration
#   scripts/demo.sh --program PATH      run it with an appdata program already built
#   scripts/demo.sh --dir DIR           make the sample folders in DIR (missing or empty)
#
# The sample folders are left in place so that what the demonstration says can
# be checked; it checks the main points itself and stops if one doesn't hold.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
program=""
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="${2:?--program needs a path}"; shift 2 ;;
    --dir) dir="${2:?--dir needs a path}"; shift 2 ;;
    -h|--help) sed -n '3,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

if [ -z "$program" ]; then
  echo "== Setting up and building =="
  "$repo/scripts/install-deps.sh"
  log="$repo/build/demo-build.log"
  mkdir -p "$repo/build"
  echo "building the appdata command (the compiler's output goes to $log)"
  # Only the command: the demonstration runs nothing else.
  if ! (cd "$repo" && cmake --preset default &&
        cmake --build --preset default --target appdata_cli -j "$(nproc)") >"$log" 2>&1; then
    # Parallel jobs interleave their output, and the last lines are mostly
    # other jobs stopping: the first error is the one to read.
    first="$(grep -n -m 1 -E '(^|[: ])(fatal )?error( [A-Z][0-9]+)?:|^CMake Error' "$log" | cut -d: -f1 || true)"
    if [ -n "$first" ]; then
      sed -n "${first},$((first + 12))p" "$log" >&2
    else
      tail -n 20 "$log" >&2
    fi
    echo "demo.sh: the build failed; the whole output is in $log" >&2
    exit 1
  fi
  program="$repo/build/bin/appdata"
fi
case "$program" in /*) ;; *) program="$PWD/$program" ;; esac
[ -x "$program" ] || { echo "demo.sh: no program at $program" >&2; exit 1; }

if [ -z "$dir" ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/appdata-demo.XXXXXX")"
else
  mkdir -p "$dir"
  if [ -n "$(ls -A "$dir")" ]; then echo "demo.sh: $dir isn't empty" >&2; exit 1; fi
  dir="$(cd "$dir" && pwd)"
fi
cd "$dir"

step=0
heading() {
  step=$((step + 1))
  printf '\n== %d. %s ==\n' "$step" "$1"
}

# Shows a command as it would be typed here, then runs it.
appdata() {
  printf '$ appdata %s\n' "$*"
  "$program" "$@"
}

# Checks that FILE holds exactly TEXT and says so.
holds() {
  local file="$1" text="$2"
  if [ "$(cat "$file")" != "$text" ]; then
    echo "demo.sh: $file doesn't hold what the demonstration expects" >&2
    exit 1
  fi
  printf '   %s holds: %s\n' "$file" "$text"
}

heading "The sample folders in $dir"
mkdir -p old/Saves/saves old/Saves/card unified/Saves/saves
echo "Vantrel, slot 1: chapter 7, 31 hours (from the JP edition)" > old/Saves/saves/slot1.dat
echo "Vantrel, slot 2: chapter 3, 9 hours (from the JP edition)" > old/Saves/saves/slot2.dat
# A memory card file: a 64-byte header starting with the game's code, then
# two 8 KiB blocks.
{ printf 'Q7VJ'; head -c $((64 + 2 * 8192 - 4)) /dev/zero; } > old/Saves/card/vantrel-a.gci
printf '# Quillory settings\nlanguage=ja\nvolume=80\n' > old/Saves/settings.txt
# The disc list: the first disc lies in the old app's own folder and stays there.
printf '~/Documents/vantrel.iso\n/private/var/mobile/Media/Discs/vantrel-bonus.rvz\n' > old/Saves/library.txt
echo "Vantrel, slot 1: chapter 2, 4 hours (played in the unified app)" > unified/Saves/saves/slot1.dat
echo "old/Saves is the old JP edition's user folder; its files:"
appdata files old/Saves
echo "unified is the unified app's folder (--root); its user folder, unified/Saves, has a save of its own:"
appdata files unified/Saves

heading "The unified app's first start backs up its saves"
appdata --root unified start

heading "The old edition exports its saves into a move file"
appdata export old/Saves jp quillory-move-from-jp.zip
appdata ls quillory-move-from-jp.zip
appdata check quillory-move-from-jp.zip --expect 6

heading "The unified app stages the move file and checks every file"
appdata --root unified stage quillory-move-from-jp.zip

heading "The user chooses the moved versions; the import is requested"
appdata --root unified import quillory-move-from-jp.zip --use moved
appdata --root unified needs-work

heading "The next start carries out the import under its journal"
appdata --root unified start
holds unified/Saves/saves/slot1.dat "Vantrel, slot 1: chapter 7, 31 hours (from the JP edition)"
holds unified/Saves/library.txt "/private/var/mobile/Media/Discs/vantrel-bonus.rvz"
holds unified/release.txt "jp"

heading "The backups, newest first"
appdata --root unified backups

first="$("$program" --root unified backups | head -n 1 | cut -f 1)"
case "$first" in
  *-before-move-from-jp.zip) ;;
  *) echo "demo.sh: the newest backup should be the one made before the move, not $first" >&2; exit 1 ;;
esac
heading "Restoring the first backup listed, the one made just before the move"
appdata --root unified restore "$first"

heading "The next start carries out the restore"
appdata --root unified start
holds unified/Saves/saves/slot1.dat "Vantrel, slot 1: chapter 2, 4 hours (played in the unified app)"
echo "   A restore adds and replaces files; the other files the move brought stay:"
appdata files unified/Saves
appdata --root unified needs-work || true

printf '\nDone. The sample folders are in %s\n' "$dir"
