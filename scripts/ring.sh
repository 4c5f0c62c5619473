#!/usr/bin/env bash
# Rings the simulated KT line of a running demo (scripts/run.sh) and shows the
# call arriving at the stand-in web server.
#   ring.sh [caller] [result]     defaults: 01012345678 201 (ringing)
set -euo pipefail
caller=${1:-01012345678}
result=${2:-201}
sim=${ZUCID_SIM_PORT:-58310}
web=${ZUCID_WEB_PORT:-58300}
seq="SIM-$(date +%s%N)"
curl -fsS -X POST "http://127.0.0.1:$sim/kt/ring?caller=$caller&callee=0212345678&result=$result&seq=$seq" >/dev/null
echo "rang the line: caller $caller, result $result, dbid $seq"
for _ in $(seq 50); do
  if curl -fsS "http://127.0.0.1:$web/_control/requests" | grep -q "$seq"; then
    echo "the web server received it:"
    curl -fsS "http://127.0.0.1:$web/_control/requests" | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    if r["path"].endswith("call.asp") and r["method"] == "POST" and sys.argv[1] in r["body"]:
        print(r["target"]); print(r["body"])' "$seq"
    exit 0
  fi
  sleep 0.1
done
echo "the call has not reached the web server within 5 s" >&2
exit 1
