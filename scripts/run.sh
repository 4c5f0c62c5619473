#!/usr/bin/env bash
# Builds the host daemon and runs it in the foreground on the simulated KT line,
# beside a stand-in web server on loopback that also serves the sample
# point-of-sale page, and a demo receipt printer (a pseudo-terminal whose bytes
# show on the console as [printer] lines): log lines on the console and in
# build/host/bin/log/. The first run writes a demo login with auto-login into
# build/host/bin/Config.ini. Ctrl-C closes the daemon the way closing the window
# does, and stops the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

port=${ZUCID_WEB_PORT:-58300}
url="http://127.0.0.1:$port/api/cid/"
# The page is served from the stand-in, so its origin is one the demo build allows.
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUCID_TESTS=OFF \
  -DZUCID_PROD_SERVER_URL="$url" -DZUCID_DEV_SERVER_URL="$url" \
  -DZUCID_ALLOWED_ORIGINS="https://www.example.com;http://127.0.0.1:$port" >/dev/null
cmake --build build/host -j "$(nproc)" --target ZuCIDDaemon zucid_web_server

# The demo shop: a KT login on the simulated line, logged in at start.
bin=build/host/bin
for f in KTOpenAPI.dll LGUBaseOpenApi.ocx; do [ -f "$bin/$f" ] || : >"$bin/$f"; done
if [ ! -f "$bin/Config.ini" ]; then
  printf '[LOGIN]\r\nID=demo-shop\r\nPW=%s\r\nKEY=%s\r\nAUTOLOGIN=1\r\n' \
    "$(printf 'demo-pw' | base64)" "$(printf 'DEMO-TOKEN-0001' | base64)" >"$bin/Config.ini"
fi
export ZUCID_SIM_PORT=${ZUCID_SIM_PORT:-58310}
# The logon autostart entry the daemon writes goes into the build tree, not
# into the session of whoever runs the demo.
export XDG_CONFIG_HOME=$PWD/build/host/xdg-config

printer=$PWD/build/host/printer
build/host/bin/zucid_web_server --port "$port" --page tools/pos_page/index.html \
  >build/host/web_server.log 2>&1 &
server=$!
python3 tools/demo_printer/demo_printer.py "$printer" &
printer_pid=$!
trap 'kill "$server" "$printer_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
local_port=$(sed -n 's/^Port=\([0-9]*\).*/\1/p' "$bin/Config.ini" | head -1)
echo "stand-in web server: $url (requests: GET http://127.0.0.1:$port/_control/requests)"
echo "point-of-sale page:  http://127.0.0.1:$port/pos/?port=${local_port:-58289}&printer=$printer"
echo "simulated KT line:   http://127.0.0.1:$ZUCID_SIM_PORT/kt/ (ring it: bash scripts/ring.sh)"

status=0
build/host/bin/ZuCIDDaemon || status=$?
exit $status
