#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the README's two commands on a fresh Debian machine: a new debootstrap
# root of RELEASE (what debootstrap installs, plus git), a clone of this
# checkout's committed HEAD in it, and there, as root, `scripts/demo.sh` and
# `scripts/test.sh` exactly as the README writes them: once without and once
# with the public corpora in ../shared/corpora beside the clone. Prints each
# command's time, status and the disk used; removes the root and every mount.
#
#   scripts/fresh-machine.sh RELEASE           bookworm (Debian 12) or trixie (Debian 13)
#   scripts/fresh-machine.sh --keep RELEASE    leave the root in place afterwards
#   scripts/fresh-machine.sh --help            this text
#
# Runs as root (debootstrap, chroot, mounts), with debootstrap installed and
# Debian's mirror reachable (MIRROR, default http://deb.debian.org/debian).
# Works in FRESH_MACHINE_DIR (default /var/tmp/appdata-fresh-machine): the root
# is made anew each run; the packages debootstrap and apt download are kept in
# cache/RELEASE/ there for the next run, and the logs of the last run in
# RELEASE-logs/. The corpora come from SHARED_DIR (default ../shared beside
# this checkout, then /work/shared). JOBS, when set, is passed on to test.sh.
# APPDATA_REQUIRE_CORPORA=1 (as CI sets it) makes the second pass name the
# corpora as CI does and fail if their tests are skipped.
set -euo pipefail

usage() { sed -n '3,22p' "$0" | sed 's/^# \{0,1\}//'; }
arguments=("$@")
keep=0
release=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    -h|--help) usage; exit 0 ;;
    bookworm|trixie) [ -z "$release" ] || { echo "fresh-machine.sh: one release at a time" >&2; exit 2; }
                     release="$1" ;;
    *) echo "fresh-machine.sh: unknown argument '$1' (bookworm or trixie; --help for more)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$release" ] || { echo "fresh-machine.sh: which release? bookworm or trixie (--help for more)" >&2; exit 2; }

repo="$(cd "$(dirname "$0")/.." && pwd)"
say() { echo "fresh-machine[$release]: $*"; }
fail() { say "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts)"
for tool in debootstrap unshare chroot mount umount git; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps.sh installs debootstrap)"
done

# Everything below runs in a mount namespace of its own, so that no mount made
# here can outlive the run, even if it is killed; the trap unmounts them anyway.
if [ "${FRESH_MACHINE_NAMESPACE:-}" != "$release" ]; then
  export FRESH_MACHINE_NAMESPACE="$release"
  exec unshare --mount --propagation private -- "$0" "${arguments[@]}"
fi

base="${FRESH_MACHINE_DIR:-/var/tmp/appdata-fresh-machine}"
mirror="${MIRROR:-http://deb.debian.org/debian}"
shared="${SHARED_DIR:-}"
if [ -z "$shared" ]; then
  for candidate in "$repo/../shared" /work/shared; do
    if [ -d "$candidate/corpora" ]; then shared="$(cd "$candidate" && pwd)"; break; fi
  done
fi
commit="$(git -C "$repo" rev-parse --short HEAD)"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  say "note: the checkout has uncommitted changes; the clone has only commit $commit"
fi

cache="$base/cache/$release"
logs="$base/$release-logs"
mkdir -p "$cache/debootstrap" "$cache/apt" "$base"
rm -rf "$logs"
mkdir -p "$logs"
work="$(mktemp -d "$base/$release.XXXXXX")"
root="$work/root"
mounts=()
child=""

# Long steps run as a child that the shell waits for, so that a signal is
# handled at once rather than when the step ends.
in_child() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  [ -n "$child" ] && kill "$child" 2>/dev/null
  # Whatever still runs in the root (a FUSE file system a test left) holds
  # its mounts: end it first.
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
  done
  # Mounts the tests made inside the root, then ours, deepest first.
  if [ -d "$root" ]; then
    local m
    for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r); do
      umount -l "$m" 2>/dev/null || true
    done
  fi
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R -l "${mounts[$i]}" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then
    say "kept the root in $root"
  elif awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    say "something is still mounted in $work, so it was not removed" >&2
    status=1
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The disk a folder takes, less what is mounted into the root from outside
# (apt's download cache, the corpora) on the same file system.
mb() { du -sxm --exclude="$root/var/cache/apt/archives" --exclude="$root/srv/src/shared" "$1" 2>/dev/null | cut -f 1; }
# The same for the system alone: the root less the clone and its builds.
system_mb() { du -sxm --exclude="$root/var/cache/apt/archives" --exclude="$root/srv/src" "$root" 2>/dev/null | cut -f 1; }
seconds() { echo $(($(date +%s) - $1)); }

say "commit $commit, $(date -u '+%Y-%m-%d %H:%M UTC'), on $(nproc) cores; working in $work"
started=$(date +%s)
if ! in_child debootstrap --cache-dir="$cache/debootstrap" --include=git "$release" "$root" "$mirror" \
    >"$logs/debootstrap.log" 2>&1; then
  tail -n 20 "$logs/debootstrap.log" >&2
  fail "debootstrap failed; its log is $logs/debootstrap.log"
fi
base_mb=$(mb "$root")
base_packages=$(chroot "$root" dpkg-query -W | wc -l)
say "debootstrap: $(seconds "$started") s, $base_packages packages, $base_mb MB"

mount_in() {  # mount_in TARGET MOUNT-ARGUMENTS...
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounts+=("$target")
}
mount_in /proc -t proc proc
mount_in /sys --rbind /sys
mount_in /dev --rbind /dev
# apt's downloads are kept for the next run; apt itself runs in the root.
mount_in /var/cache/apt/archives --bind "$cache/apt"

# The clone: from a bundle of HEAD, with the root's own git.
git -C "$repo" bundle create "$root/tmp/appdata.bundle" HEAD 2>"$logs/bundle.log"
chroot "$root" git -c init.defaultBranch=main clone -q -c advice.detachedHead=false /tmp/appdata.bundle /srv/src/appdata
rm -f "$root/tmp/appdata.bundle"

env_in_root=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
             PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
[ -n "${JOBS:-}" ] && env_in_root+=("JOBS=$JOBS")

failed=0
summary=()
# run_command PASS COMMAND [VARIABLE=VALUE...]: runs COMMAND in the clone.
run_command() {
  local pass="$1" command="$2"
  shift 2
  local log="$logs/$pass-${command##*/}.log"
  log="${log%.sh.log}.log"
  local before_mb before_packages start status=0
  before_mb=$(mb "$root")
  before_packages=$(chroot "$root" dpkg-query -W | wc -l)
  start=$(date +%s)
  in_child chroot "$root" /usr/bin/env -i "${env_in_root[@]}" "$@" /bin/bash -c "cd /srv/src/appdata && $command" \
    >"$log" 2>&1 </dev/null || status=$?
  local took after_mb after_packages build_mb
  took=$(seconds "$start")
  after_mb=$(mb "$root")
  after_packages=$(chroot "$root" dpkg-query -W | wc -l)
  build_mb=$(mb "$root/srv/src/appdata/build")
  local line
  line="$pass: $command: $([ $status -eq 0 ] && echo passed || echo "FAILED (status $status)") in $took s;"
  line+=" root $after_mb MB ($((after_mb - before_mb)) MB more"
  [ "$after_packages" != "$before_packages" ] && line+=", $((after_packages - before_packages)) packages installed"
  line+="), build/ ${build_mb:-0} MB"
  say "$line"
  summary+=("$line")
  if [ $status -ne 0 ]; then
    failed=1
    say "the last lines of $log:" >&2
    tail -n 30 "$log" | sed 's/^/    /' >&2
  fi
  return 0
}

# What the test runs skipped, so that a missing tool shows here.
skipped_tests() {
  grep -E '\*\*\*Skipped|Skipped [0-9.]+ sec|\[  SKIPPED \] [^0-9]' "$1" | sed 's/^/    /' | head -n 20 || true
}

run_command first scripts/demo.sh
run_command first scripts/test.sh
skips="$(skipped_tests "$logs/first-test.log")"
[ -n "$skips" ] && { say "first pass: skipped:"; echo "$skips"; }

if [ -z "$shared" ]; then
  say "no ../shared with corpora/ beside this checkout and no SHARED_DIR: the second pass was left out"
  if [ "${APPDATA_REQUIRE_CORPORA:-}" = 1 ]; then failed=1; fi
else
  mount_in /srv/src/shared/corpora --bind -o ro "$shared/corpora"
  mount -o remount,bind,ro "$root/srv/src/shared/corpora"
  corpora_env=()
  if [ "${APPDATA_REQUIRE_CORPORA:-}" = 1 ]; then
    corpora_env=(APPDATA_CORPORA=/srv/src/shared/corpora APPDATA_REQUIRE_CORPORA=1)
    say "second pass with ../shared/corpora, named as CI does: ${corpora_env[*]}"
  fi
  run_command second scripts/demo.sh
  run_command second scripts/test.sh "${corpora_env[@]}"
  if grep -q 'zip_corpora_test .*Passed' "$logs/second-test.log"; then
    say "second pass: the corpus tests ran"
  else
    say "second pass: the corpus tests did not run ($(grep -o 'zip_corpora_test .*' "$logs/second-test.log" | head -n 1 | tr -s ' .' ' '))"
  fi
fi

say "in all: $(( $(chroot "$root" dpkg-query -W | wc -l) - base_packages )) packages installed on top of debootstrap's" \
    "($(( $(system_mb) - base_mb )) MB of system; apt's downloads, kept in $cache/apt, not counted)," \
    "the clone and its builds $(mb "$root/srv/src") MB, $(seconds "$started") s from start to end; logs in $logs"
if [ "$failed" -ne 0 ]; then
  say "FAILED"
  exit 1
fi
say "passed"
