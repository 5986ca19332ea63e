#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need, and only those
# that are missing. It never removes a package: when installing one would
# remove another, nothing is installed and it says which package conflicts.
#
#   scripts/install-deps.sh            install what is missing (as root, or with sudo)
#   scripts/install-deps.sh --check    only list what is missing (exit status 1 if any)
#   scripts/install-deps.sh --help     this text
#
# Supported: Debian 12 (bookworm) and Debian 13 (trixie). The compiler
# runtime (libFuzzer, the sanitizers) comes from the package that matches the
# release's own clang, found with apt-cache.
set -euo pipefail

usage() { sed -n '3,13p' "$0" | sed 's/^# \{0,1\}//'; }
check_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check_only=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install-deps.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

# One package a line, so that additions merge cleanly.
# Besides compilers and libraries: every tool a test, script or benchmark
# runs, including those a fresh debootstrap root may lack (file, e2fsprogs'
# chattr, groff), debootstrap for scripts/fresh-machine.sh and clang-format.
packages=(
  build-essential
  cmake
  g++
  clang
  clang-format
  zlib1g-dev
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  git
  file
  e2fsprogs
  groff-base
  zip
  unzip
  p7zip-full
  rsync
  libarchive-tools
  python3
  strace
  libgnustep-base-dev
  gnustep-make
  libblocksruntime-dev
  qemu-user
  g++-aarch64-linux-gnu
  openssl
  hyperfine
  time
  fuse3
  python3-fusepy
  libc6-dev-i386
  lib32z1-dev
  debootstrap
)

say() { echo "install-deps: $*"; }

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  say "this machine has no apt-get; install by hand: ${packages[*]} and clang's runtime (libclang-rt-*-dev)" >&2
  exit 1
fi
release="unknown"
if [ -r /etc/os-release ]; then
  release="$(. /etc/os-release && echo "${ID:-}-${VERSION_ID:-}")"
fi
case "$release" in
  debian-12|debian-13) ;;
  *) say "supported: Debian 12 and 13; this is '$release', so trying anyway" >&2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
log="$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX.log")"
trap 'rm -f "$log"' EXIT

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
updated=0
update_lists() {
  [ "$updated" = 1 ] && return 0
  updated=1
  if ! $sudo apt-get update -qq >"$log" 2>&1; then
    say "apt-get update failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

# The runtime packages of the release's clang: libclang-rt-14-dev on Debian
# 12, libclang-rt-19-dev on Debian 13. Read from clang's own dependency.
clang_major() { apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1; }
major="$(clang_major)"
if [ -z "$major" ]; then
  update_lists
  major="$(clang_major)"
fi
# libc++ of the same clang, for the libcxx preset.
if [ -n "$major" ]; then
  packages+=("libclang-rt-$major-dev" "libc++-$major-dev" "libc++abi-$major-dev")
else
  packages+=(libclang-rt-dev libc++-dev libc++abi-dev)
fi

# The 32-bit C++ runtime of the release's g++ (lib32stdc++-12-dev on Debian
# 12), for the i386 build; g++-multilib itself would remove the arm64 cross
# compiler.
gxx_major() { apt-cache depends g++ 2>/dev/null | sed -n 's/^ *Depends: g++-\([0-9][0-9]*\)$/\1/p' | head -n 1; }
gmajor="$(gxx_major)"
if [ -z "$gmajor" ]; then
  update_lists
  gmajor="$(gxx_major)"
fi
[ -n "$gmajor" ] && packages+=("lib32stdc++-$gmajor-dev")

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  say "all ${#packages[@]} packages are installed"
  exit 0
fi
if [ "$check_only" = 1 ]; then
  say "missing ${#missing[@]} of ${#packages[@]}: ${missing[*]}"
  exit 1
fi

update_lists
export DEBIAN_FRONTEND=noninteractive
apt_install=(apt-get install -y -q --no-install-recommends --no-remove)

# What apt would remove to install `$@`, one package a line.
removals() { apt-get -s install --no-install-recommends "$@" 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p'; }
removed="$(removals "${missing[@]}")"
if [ -n "$removed" ]; then
  say "installing the missing packages would remove $(echo "$removed" | paste -sd ' ' -), so nothing was installed:" >&2
  for p in "${missing[@]}"; do
    gone="$(removals "$p")"
    [ -n "$gone" ] && say "  $p conflicts with $(echo "$gone" | paste -sd ' ' -)" >&2
  done
  say "remove the conflicting package yourself if you can do without it, then run this again" >&2
  exit 1
fi

say "installing ${#missing[@]} of ${#packages[@]} packages: ${missing[*]}"
if ! $sudo "${apt_install[@]}" "${missing[@]}" >"$log" 2>&1; then
  say "apt-get install failed; its last lines:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
still=()
for p in "${missing[@]}"; do
  installed "$p" || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  say "still missing after the install: ${still[*]}" >&2
  exit 1
fi
say "installed ${#missing[@]} packages; all ${#packages[@]} are there now"
