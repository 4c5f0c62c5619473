#!/usr/bin/env bash
# The daemon's idle cost on the Windows build under Wine, next to a minimal
# Win32 program with a window and a one-second timer (bench/idle_cost.py).
# Not part of the tests.   bench-idle.sh [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export ZUCID_BUILD_ROOT=$PWD/build
. scripts/wine-env.sh
cmake -S . -B build/win-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUCID_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake >/dev/null
cmake --build build/win-bench -j "$(nproc)" --target ZuCIDDaemon zucid_web_server idle_window sim_kt_dll
zucid_wine_prefix
bin=build/win-bench/bin
xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/idle_cost.py --daemon $bin/ZuCIDDaemon.exe \
  --idle $bin/idle_window.exe --web-server $bin/zucid_web_server.exe \
  --sim-dll $bin/sim_kt/KTOpenAPI.dll "$@"
