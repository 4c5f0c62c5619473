#!/usr/bin/env bash
# Builds one fuzz target with clang and fuzzes it, starting from its kept
# inputs in fuzz/corpus/TARGET. New inputs and crashes go to
# build/fuzz/work/TARGET; `--merge` then folds the new inputs into the kept
# corpus, keeping only those that add coverage.
#
#   bash scripts/fuzz.sh TARGET [SECONDS]    # default 600
#   bash scripts/fuzz.sh --merge TARGET
#
# TARGET is a folder name under fuzz/corpus. One fuzzer at a time, at the
# lowest priority: the build machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
fi
target=${1:?usage: scripts/fuzz.sh [--merge] TARGET [SECONDS]}
seconds=${2:-600}
[ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target"; exit 1; }

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DZUCID_FUZZ=ON -DZUCID_TESTS=OFF >/dev/null
nice -n 19 cmake --build build/fuzz -j1 --target "fuzz_$target"

fuzzer=$root/build/fuzz/bin/fuzz_$target
work=$root/build/fuzz/work/$target
mkdir -p "$work/new" "$work/artifacts"
cd "$work"

if [ "$merge" = 1 ]; then
  rm -rf merged && mkdir merged
  nice -n 19 "$fuzzer" -merge=1 -rss_limit_mb=2048 -timeout=10 merged \
    "$root/fuzz/corpus/$target" new
  # The hand-named seeds (realistic samples, past crashes) stay whatever their
  # coverage; libFuzzer names what it keeps by the SHA-1 of the content.
  for f in "$root/fuzz/corpus/$target"/*; do
    name=$(basename "$f")
    grep -Eq '^[0-9a-f]{40}$' <<<"$name" && continue
    rm -f "merged/$(sha1sum "$f" | cut -d' ' -f1)"
    cp "$f" merged/
  done
  rm -rf "$root/fuzz/corpus/$target" && mv merged "$root/fuzz/corpus/$target"
  echo "fuzz/corpus/$target: $(ls "$root/fuzz/corpus/$target" | wc -l) files," \
    "$(cat "$root/fuzz/corpus/$target"/* | wc -c) bytes"
  exit 0
fi

# The worker's output goes to fuzz-0.log in this folder.
nice -n 19 "$fuzzer" -max_total_time="$seconds" -jobs=1 -workers=1 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  new "$root/fuzz/corpus/$target" || true
tail -n 25 fuzz-0.log
ls artifacts
