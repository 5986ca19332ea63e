#!/usr/bin/env bash
# Installs what building and testing need on Debian. Safe to run again: it
# installs only the packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake g++ clang zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip p7zip-full libarchive-tools python3 strace
  libgnustep-base-dev gnustep-make libblocksruntime-dev libclang-rt-14-dev
  qemu-user g++-aarch64-linux-gnu openssl hyperfine time fuse3 python3-fusepy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
