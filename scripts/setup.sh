#!/usr/bin/env bash
# Installs everything the two builds and their tests need on Debian 12, as root.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh must run as root (it installs Debian packages)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

stamp=/var/lib/zucid-setup.stamp
want=$(sha1sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq

apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build ccache pkg-config git ca-certificates \
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libmspack-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools \
  wine wine32 xvfb xauth x11-utils imagemagick \
  fonts-nanum fonts-noto-cjk \
  gcab curl python3 procps \
  chromium chromium-driver wrk nginx-light

echo "$want" > "$stamp"
