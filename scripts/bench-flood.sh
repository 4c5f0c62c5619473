#!/usr/bin/env bash
# The local web bridge under a flood (bench/web_flood.py), on the host build
# and on the Windows build under Wine. Not part of the tests.
#   bench-flood.sh [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/host-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUCID_TESTS=OFF >/dev/null
cmake --build build/host-bench -j "$(nproc)" --target ZuCIDDaemon zucid_web_server
export ZUCID_BUILD_ROOT=$PWD/build
. scripts/wine-env.sh
cmake -S . -B build/win-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUCID_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake >/dev/null
cmake --build build/win-bench -j "$(nproc)" --target ZuCIDDaemon zucid_web_server sim_kt_dll
zucid_wine_prefix
export XDG_CONFIG_HOME=$PWD/build/host-bench/xdg-config
python3 bench/web_flood.py --daemon build/host-bench/bin/ZuCIDDaemon \
  --web-server build/host-bench/bin/zucid_web_server "$@"
xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/web_flood.py --wine wine \
  --daemon build/win-bench/bin/ZuCIDDaemon.exe --web-server build/win-bench/bin/zucid_web_server.exe \
  --sim-dll build/win-bench/bin/sim_kt/KTOpenAPI.dll "$@"
