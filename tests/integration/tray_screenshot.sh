#!/usr/bin/env bash
# Starts the Windows daemon in a Wine virtual desktop with a taskbar and takes
# a picture of the desktop: the window and its icon in the notification area.
#   tray_screenshot.sh <ZuCIDDaemon.exe> <out.png>
set -euo pipefail
exe=$1 out=$2
width=900 height=700
dir=$(mktemp -d)
cleanup() {
  # Started by the desktop, the daemon is no child of ours: it is ended by
  # name (the tests run one daemon at a time), and the desktop ends after it.
  wine taskkill /f /im ZuCIDDaemon.exe >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
cp "$exe" "$dir/ZuCIDDaemon.exe"
# The virtual desktop shows a taskbar, with the notification area, only with its shell on.
wine reg add 'HKCU\Software\Wine\Explorer' /v EnableShell /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine explorer /desktop=ZuCIDTray,${width}x${height} "$(winepath -w "$dir/ZuCIDDaemon.exe")" \
  >/dev/null 2>&1 &
pid=$!
trap cleanup EXIT

for _ in $(seq 300); do
  if grep -qs "서버 전송 쓰레드" "$dir"/log/Log_*.log; then break; fi
  sleep 0.1
done
sleep 2
mkdir -p "$(dirname "$out")"
import -window root "$out"
convert "$out" -crop ${width}x${height}+0+0 +repage "$out"

# The right end of the taskbar holds the program icon: blue on the white bar.
blue=$(convert "$out" -crop 24x20+$((width - 24))+$((height - 20)) +repage \
  -format '%[fx:mean.b - mean.r > 0.1 ? 1 : 0]' info:)
[ "$blue" = 1 ] || { echo "no program icon in the notification area"; exit 1; }
echo "desktop picture: $out"
