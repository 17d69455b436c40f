#!/usr/bin/env bash
# Installs what the build, the tests and the peer checks need, only when missing.
set -euo pipefail
pkgs=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev tmux zip unzip util-linux coreutils python3 sharutils tzdata)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The FidoNet peers that the tests check our formats against (crashmail,
# jamnntpd, binkd and the archivers); tests/peers/README.md tells how.
if [ "$(id -u)" -eq 0 ]; then
  bash "$(dirname "$0")/../tests/peers/setup.sh" >/dev/null
else
  sudo bash "$(dirname "$0")/../tests/peers/setup.sh" >/dev/null
fi
