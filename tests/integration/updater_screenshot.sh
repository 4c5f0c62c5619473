#!/usr/bin/env bash
# Starts the Windows updater under Wine and takes a picture of its window
# while it waits to begin: updater_screenshot.sh <ZuCID_Update.exe> <out.png>
# The update server it is given does not answer, and no daemon lies beside
# it, so it changes nothing.
set -euo pipefail
exe=$1 out=$2
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$exe" "$dir/ZuCID_Update.exe"
ZUCID_UPDATE_URL=http://127.0.0.1:9 wine "$dir/ZuCID_Update.exe" >/dev/null 2>&1 &
pid=$!

# The window is the only 500 × 500 one on the display.
id=""
for _ in $(seq 200); do
  id=$(xwininfo -root -tree | awk '/ 500x500\+/ {print $1; exit}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "no 500x500 window"; exit 1; }
sleep 1
mkdir -p "$(dirname "$out")"
import -window "$id" "$out"

size=$(identify -format '%wx%h' "$out")
[ "$size" = "500x500" ] || { echo "window is $size, not 500x500"; exit 1; }
# Blue above, the white panel below, the status line's white box (right of its text).
for probe in "10,10 blue" "250,480 white" "440,362 white"; do
  set -- $probe
  pixel=$(convert "$out" -format "%[fx:int(255*p{$1}.r)],%[fx:int(255*p{$1}.g)],%[fx:int(255*p{$1}.b)]" info:)
  IFS=, read -r r g b <<<"$pixel"
  case $2 in
    blue) [ "$b" -gt 60 ] && [ "$r" -lt 40 ] || { echo "($1) is $pixel, not blue"; exit 1; } ;;
    white) [ "$r" -gt 240 ] && [ "$g" -gt 240 ] && [ "$b" -gt 240 ] || { echo "($1) is $pixel, not white"; exit 1; } ;;
  esac
done
echo "window picture: $out"
