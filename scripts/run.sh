#!/usr/bin/env bash
# Builds the host daemon and runs it in the foreground: log lines on the console
# and in build/host/bin/log/. Ctrl-C closes it the way closing the window does.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUCID_TESTS=OFF >/dev/null
cmake --build build/host -j "$(nproc)" --target ZuCIDDaemon

exec build/host/bin/ZuCIDDaemon
