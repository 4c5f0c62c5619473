#!/usr/bin/env bash
# Every test: the host build under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows build with its tests run through Wine, all under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

jobs=$(nproc)
export ZUCID_BUILD_ROOT="$root/build"

echo "== host build (ASan + UBSan)"
cmake -S . -B build/host-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUCID_SANITIZE=ON >/dev/null
cmake --build build/host-asan -j "$jobs"

echo "== Windows build (i686, static)"
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake >/dev/null
cmake --build build/win -j "$jobs"

. scripts/wine-env.sh

run_all() {
  set -e
  zucid_wine_prefix
  status=0
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1
  echo "== host tests"
  ctest --test-dir "$root/build/host-asan" --output-on-failure -j "$jobs" || status=1
  echo "== Windows tests (Wine)"
  ctest --test-dir "$root/build/win" --output-on-failure -j "$jobs" || status=1
  wineserver -k >/dev/null 2>&1 || true
  return $status
}
export -f run_all zucid_wine_prefix
export root jobs

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c run_all || status=$?
if [ "$status" -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
