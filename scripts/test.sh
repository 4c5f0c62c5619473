#!/usr/bin/env bash
# Every test: the host build under AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded parts again under ThreadSanitizer, then the Windows build with its
# tests run through Wine; all of it under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

jobs=$(nproc)
export ZUCID_BUILD_ROOT="$root/build"
tsan_tests="main_loop_test http_server_test web_bridge_test core_helpers_test activity_log_test uplink_test http_client_test carrier_test lg_carrier_test kt_login_test lg_login_test"

# The test builds also take the sample page's loopback origin as the page's.
origins="https://www.example.com;http://127.0.0.1:58390"
# ...and trust the test key pair's public half for update packages.
update_key=$(cat tests/data/update_keys/test_public.hex)

echo "== host build (ASan + UBSan)"
cmake -S . -B build/host-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUCID_SANITIZE=address \
  -DZUCID_ALLOWED_ORIGINS="$origins" -DZUCID_UPDATE_PUBLIC_KEY="$update_key" >/dev/null
cmake --build build/host-asan -j "$jobs"

echo "== host build (TSan, threaded parts)"
cmake -S . -B build/host-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUCID_SANITIZE=thread \
  -DZUCID_UPDATE_PUBLIC_KEY="$update_key" >/dev/null
cmake --build build/host-tsan -j "$jobs" --target $tsan_tests

echo "== Windows build (i686, static)"
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake -DZUCID_ALLOWED_ORIGINS="$origins" \
  -DZUCID_UPDATE_PUBLIC_KEY="$update_key" >/dev/null
cmake --build build/win -j "$jobs"

results="$root/build/test-results"
rm -rf "$results" && mkdir -p "$results"

export root jobs tsan_tests results
xvfb-run -a -s "-screen 0 1280x1024x24" bash scripts/run-ctests.sh || true

# One closing line over the three runs; a run that printed no summary counts as failed.
passed=0 failed=0
for run in host-asan host-tsan win; do
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$results/$run.txt" || true)
  if [ -z "$line" ]; then
    echo "no test summary from the $run run"
    failed=$((failed + 1))
    continue
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
