#!/usr/bin/env bash
# Runs the three ctest suites; called by test.sh inside Xvfb, after the builds.
# Each suite's output goes to $results/<suite>.txt for the closing tally.
set -u
cd "$root"
. scripts/wine-env.sh
zucid_wine_prefix

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

echo "== host tests (ASan + UBSan)"
ctest --test-dir build/host-asan --output-on-failure -j "$jobs" | tee "$results/host-asan.txt"
echo "== host tests (TSan)"
ctest --test-dir build/host-tsan --output-on-failure -j "$jobs" \
  -R "^(${tsan_tests// /|})\$" | tee "$results/host-tsan.txt"
echo "== Windows tests (Wine)"
ctest --test-dir build/win --output-on-failure -j "$jobs" | tee "$results/win.txt"

wineserver -k >/dev/null 2>&1 || true
