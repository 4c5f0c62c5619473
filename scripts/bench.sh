#!/usr/bin/env bash
# Benchmarks of the host build (optimised, no sanitizers). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/host-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUCID_TESTS=OFF >/dev/null
cmake --build build/host-bench -j "$(nproc)" --target uplink_bench
build/host-bench/bin/uplink_bench "$@"
