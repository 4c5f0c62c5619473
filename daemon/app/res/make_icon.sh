#!/usr/bin/env bash
# Draws ZuCIDDaemon.ico (a white desk telephone on a blue disc, 16, 32 and
# 48 pixels) with ImageMagick. Run it again only to change the icon.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
blue='rgb(0,122,204)'
convert -size 256x256 xc:none -fill "$blue" -draw 'circle 128,128 128,4' \
  -fill none -stroke white -strokewidth 26 -draw 'arc 52,58 204,178 195,345' -stroke none \
  -fill white -draw 'roundrectangle 36,92 100,126 12,12' -draw 'roundrectangle 156,92 220,126 12,12' \
  -draw 'polygon 88,128 168,128 204,200 52,200' -draw 'roundrectangle 52,188 204,206 8,8' \
  -fill "$blue" -draw 'circle 128,166 128,148' -fill white -draw 'circle 128,166 128,160' \
  "$tmp/big.png"
for s in 16 32 48; do convert "$tmp/big.png" -filter Lanczos -resize ${s}x${s} "$tmp/$s.png"; done
convert "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" ZuCIDDaemon.ico
