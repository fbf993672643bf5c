#!/usr/bin/env bash
# `kestrovan probe validate|status` against a real kestrovan-probe on
# loopback. Usage: cli_test.sh KESTROVAN KESTROVAN_PROBE
set -uo pipefail
kv="$1"
probe="$2"
dir="$(mktemp -d /tmp/kv-probe-cli-XXXXXX)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
check() {  # check NAME WANT_RC GOT_RC OUTPUT PATTERN
  if [ "$2" != "$3" ] || ! grep -q -- "$5" <<<"$4"; then
    echo "FAIL $1: exit $3 (want $2), output:"
    echo "$4"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

cat >"$dir/probe.json" <<'JSON'
{"identity": {"probeId": "za-jnb-1", "displayName": "Johannesburg 1", "region": "ZA-GP",
              "country": "ZA", "publicHostname": "jnb1.probe.example", "enabled": true}}
JSON
"$probe" --config "$dir/probe.json" --listen 127.0.0.1:0 --access-log "$dir/access.log" \
  2>"$dir/probe.err" &
pid=$!
addr=""
for _ in $(seq 1 200); do
  addr="$(sed -n 's/.*listening on \([^ ]*\) .*/\1/p' "$dir/probe.err")"
  [ -n "$addr" ] && break
  sleep 0.05
done
[ -n "$addr" ] || { echo "FAIL probe did not start:"; cat "$dir/probe.err"; exit 1; }

cat >"$dir/targets.json" <<JSON
{"version": "1", "targets": [
  {"id": "jnb", "displayName": "JNB", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-jnb-1", "baseUrl": "http://$addr",
   "expectedRegion": "ZA-GP", "expectedCapabilities": ["download", "upload"]},
  {"id": "cpt", "displayName": "CPT", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-cpt-1", "baseUrl": "http://$addr/"}
]}
JSON

out="$("$kv" probe validate za-jnb-1 --targets "$dir/targets.json" 2>&1)"
check "trusted probe" 0 $? "$out" "za-jnb-1 *ONLINE_TRUSTED"
out="$("$kv" probe validate --targets "$dir/targets.json" 2>&1)"
check "first probe by default" 0 $? "$out" "trusted: yes"
out="$("$kv" probe validate za-cpt-1 --targets "$dir/targets.json" 2>&1)"
check "another identity" 1 $? "$out" "probe identity mismatch: expected za-cpt-1, received za-jnb-1"
out="$("$kv" probe validate nope --targets "$dir/targets.json" 2>&1)"
check "unknown probe" 1 $? "$out" 'configured probe "nope" not found'
out="$("$kv" probe status --targets "$dir/targets.json" --json 2>&1)"
check "status of all" 1 $? "$out" '"state": "ONLINE_UNTRUSTED"'
check "status in file order" 1 1 "$(grep '"probeId"' <<<"$out" | head -1)" 'za-jnb-1'
out="$("$kv" probe frobnicate 2>&1)"
check "bad usage" 2 $? "$out" 'expected "validate" or "status"'

kill -TERM "$pid"
wait "$pid"
rc=$?
pid=""
check "probe stops cleanly on SIGTERM" 0 "$rc" "$(cat "$dir/probe.err")" "stopping"
check "access log written" 0 0 "$(cat "$dir/access.log")" '"path":"/v1/capabilities"'

echo "$(( 9 - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
