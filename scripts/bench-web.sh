#!/usr/bin/env bash
# The local web bridge under load: wrk with 50 connections, each request on a
# new connection (Connection: close), against the daemon's cheapest refusal
# (GET /print without parameters: 401 "FAIL", nothing started), and in the
# same run against nginx with one worker answering a fixed reply, for the
# host build and for the Windows build under Wine. Prints requests per second
# and the 99th percentile latency of each. Not part of the tests.
#   bench-web.sh [seconds]      default 10 per run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-10}

bash scripts/setup.sh

cmake -S . -B build/host-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUCID_TESTS=OFF >/dev/null
cmake --build build/host-bench -j "$(nproc)" --target ZuCIDDaemon
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-toolchain.cmake >/dev/null
cmake --build build/win -j "$(nproc)" --target ZuCIDDaemon sim_kt_dll

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One wrk run: "<req/s> <p99 ms>".
measure() {
  wrk -t2 -c50 -d"${secs}s" --latency -H "Connection: close" "$1" >"$work/wrk.txt" 2>&1 || true
  python3 - "$work/wrk.txt" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
errors = re.search(r"Socket errors: (.*)", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
scale = {"us": 0.001, "ms": 1, "s": 1000}
print(f"{float(rps.group(1)) if rps else 0:10.0f} req/s   p99 {float(p99.group(1)) * scale[p99.group(2)] if p99 else float('nan'):8.2f} ms"
      + (f"   socket errors: {errors.group(1)}" if errors else ""))
EOF
}

wait_port() {
  for _ in $(seq 300); do
    if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# nginx: one worker, a fixed 401 "FAIL", no log.
nginx_port=58395
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 401 "FAIL"; }
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port $nginx_port

daemon_folder() {  # folder, port
  mkdir -p "$1"
  printf '[SYSTEM]\r\nPort=%s\r\n' "$2" >"$1/Config.ini"
}

echo "== host build"
host_port=58396
daemon_folder "$work/host" $host_port
cp build/host-bench/bin/ZuCIDDaemon "$work/host/"
: >"$work/host/KTOpenAPI.dll"
: >"$work/host/LGUBaseOpenApi.ocx"
ZUCID_LOCK_DIR="$work/host" ZUCID_SIM_PORT=0 "$work/host/ZuCIDDaemon" >/dev/null 2>&1 &
pids+=($!)
wait_port $host_port
printf '  daemon /print refusal  '; measure "http://127.0.0.1:$host_port/print"
printf '  nginx fixed reply      '; measure "http://127.0.0.1:$nginx_port/"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

echo "== Windows build under Wine"
export ZUCID_BUILD_ROOT="$root/build"
. scripts/wine-env.sh
zucid_wine_prefix
win_port=58397
daemon_folder "$work/win" $win_port
cp build/win/bin/ZuCIDDaemon.exe "$work/win/"
cp build/win/bin/sim_kt/KTOpenAPI.dll "$work/win/KTOpenAPI.dll"
cp build/win/bin/sim_kt/KTOpenAPI.dll "$work/win/LGUBaseOpenApi.ocx"
ZUCID_CARRIER=sim ZUCID_SIM_PORT=0 xvfb-run -a -s "-screen 0 1280x1024x24" \
  wine "$work/win/ZuCIDDaemon.exe" >/dev/null 2>&1 &
pids+=($!)
wait_port $win_port
printf '  daemon /print refusal  '; measure "http://127.0.0.1:$win_port/print"
printf '  nginx fixed reply      '; measure "http://127.0.0.1:$nginx_port/"
wineserver -k >/dev/null 2>&1 || true
