#!/usr/bin/env bash
# Starts the Windows daemon under Wine, waits for its start-up to finish and
# takes a picture of its window: screenshot.sh <ZuCIDDaemon.exe> <out.png>
set -euo pipefail
exe=$1 out=$2
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$exe" "$dir/ZuCIDDaemon.exe"
wine "$dir/ZuCIDDaemon.exe" >/dev/null 2>&1 &
pid=$!

for _ in $(seq 300); do
  if grep -qs "Auto Update Loop Cnt" "$dir"/log/Log_*.log; then break; fi
  sleep 0.1
done
id=""
for _ in $(seq 100); do
  id=$(xwininfo -root -tree | awk '/"VO-RUV"/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "no window titled VO-RUV"; exit 1; }
sleep 1
mkdir -p "$(dirname "$out")"
import -window "$id" "$out"

size=$(identify -format '%wx%h' "$out")
[ "$size" = "450x650" ] || { echo "window is $size, not 450x650"; exit 1; }
# The background right of the login fields is the dark theme's colour.
pixel=$(convert "$out" -format '%[pixel:p{442,110}]' info:)
case "$pixel" in
  "srgb(37,37,37)"|"rgb(37,37,37)") ;;
  *) echo "background is $pixel, not RGB 37,37,37"; exit 1 ;;
esac
echo "window picture: $out"
