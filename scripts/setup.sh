#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the project needs.
# Safe to run any number of times.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest
  libxml2-dev libcjson-dev libcurl4 libcurl4-openssl-dev
  zlib1g-dev libbz2-dev libzstd-dev uuid-dev
  zip unzip bzip2 zstd
  util-linux procps tmux less sudo kmod file iproute2
  libssl-dev openssl
  clang libclang-rt-dev  # fuzz targets (libFuzzer)
  clang-format           # scripts/test.sh checks every C/C++ file against .clang-format
  libarchive-tools       # bsdtar, the yardstick of scripts/bench-extract.sh
  dosfstools             # mkfs.fat: the emulated controller disks and the label reader tests
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
