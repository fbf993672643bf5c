#!/usr/bin/env bash
# `kestrovan throughput` against a real kestrovan-probe on 127.0.0.1 (random
# port, temporary targets file): probe series both ways, refusal of an
# untrusted probe, single transfers to an address, usage errors.
# Nothing leaves loopback. Usage: throughput_cli_test.sh KESTROVAN KESTROVAN_PROBE
set -uo pipefail
kv="$1"
probe="$2"
dir="$(mktemp -d /tmp/kv-throughput-cli-XXXXXX)"
pid=""
silent_pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
passed=0
check() {  # check NAME WANT_RC GOT_RC OUTPUT PATTERN
  if [ "$2" != "$3" ] || ! grep -q -- "$5" <<<"$4"; then
    echo "FAIL $1: exit $3 (want $2), output:"
    echo "$4" | sed 's/^/     /'
    failures=$((failures + 1))
  else
    echo "ok   $1"
    passed=$((passed + 1))
  fi
}
# json_check NAME JSON PYTHON_EXPRESSION: the expression sees the document as d
json_check() {
  if python3 -c 'import json,re,sys; d=json.loads(sys.argv[1]); sys.exit(0 if eval("(" + sys.argv[2] + ")") else 1)' \
    "$2" "$3" 2>"$dir/py.err"; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: not true: $3"
    cat "$dir/py.err"
    echo "$2" | head -c 3000 | sed 's/^/     /'
    failures=$((failures + 1))
  fi
}

cat >"$dir/probe.json" <<'JSON'
{"identity": {"probeId": "za-jnb-1", "displayName": "Johannesburg 1", "region": "ZA-GP",
              "country": "ZA", "publicHostname": "jnb1.probe.example", "enabled": true},
 "threads": 2}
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
   "targetType": "CONTROLLED_PROBE", "probeId": "za-jnb-1", "baseUrl": "http://$addr/",
   "expectedRegion": "ZA-GP", "expectedCapabilities": ["download", "upload"]},
  {"id": "jnb-wrong", "displayName": "JNB elsewhere", "group": "SOUTH_AFRICA", "enabled": true,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-jnb-2", "baseUrl": "http://$addr",
   "expectedRegion": "ZA-WC"},
  {"id": "old", "displayName": "Retired", "group": "SOUTH_AFRICA", "enabled": false,
   "targetType": "CONTROLLED_PROBE", "probeId": "za-old-1", "baseUrl": "http://$addr"}
]}
JSON
t=(--targets "$dir/targets.json")

# ---- usage errors name the flag at fault
while IFS='|' read -r name args want; do
  # shellcheck disable=SC2086
  out="$("$kv" throughput $args 2>&1)"
  check "usage: $name" 2 $? "$out" "$want"
done <<'CASES'
neither probe nor url||give either --probe or --url
both probe and url|--probe a --url http://127.0.0.1:1/|give either --probe or --url
bad direction|--probe a --direction sideways|--direction: expected download or upload, got "sideways"
budget not a number|--url http://127.0.0.1:1/ --budget 10MB|--budget: expected a whole number of bytes
negative budget|--url http://127.0.0.1:1/ --budget -5|--budget: expected a whole number of bytes
zero budget|--url http://127.0.0.1:1/ --budget 0|--budget: expected a whole number of bytes
budget below the smallest probe transfer|--probe a --budget 50000|--budget: at least 100000 bytes with --probe
file address|--url file:///etc/passwd|--url: expected an http:// or https:// address
other protocol|--url ftp://127.0.0.1/x|--url: expected an http:// or https:// address
bad timeout|--url http://127.0.0.1:1/ --timeout soon|--timeout: expected a positive duration
unknown flag|--probe a --streams 4|unknown flag --streams
CASES

# ---- probe series
# 12 MB: the two calibration transfers, then one 10 MB step (loopback is
# fast, so the largest size that still fits) and the 0.9 MB left is too
# little for another.
out="$("$kv" throughput --probe za-jnb-1 "${t[@]}" --budget 12000000 --json 2>"$dir/err")"
rc=$?
check "download series completes" 0 $rc "$out" '"runs"'
json_check "download series: sizes, classes and reasons" "$out" \
  '[(r["bytes_transferred"], r["sample_class"], r["valid"]) for r in d["runs"]] ==
     [(100000, "CALIBRATION", True), (1000000, "CALIBRATION", True),
      (10000000, "CAPACITY_MEASUREMENT", True)]
   and [r["adaptive_step_reason"] for r in d["runs"]][:2] == ["calibration_100k", "calibration_1m"]
   and re.fullmatch(r"estimated_[0-9]+[.][0-9]{2}_mbps_target_2s_cap_remaining_10900000",
                    d["runs"][2]["adaptive_step_reason"]) is not None'
json_check "download series: statistics from the capacity run only" "$out" \
  'd["statistics"]["calibration_samples"] == 2 and d["statistics"]["qualifying_samples"] == 1
   and d["statistics"]["total_bytes"] == 11100000
   and abs(d["statistics"]["sustained_median_mbps"] - d["runs"][2]["mbps"]) < 1e-9'

out="$("$kv" throughput --probe za-jnb-1 "${t[@]}" --direction upload --budget 7000000 --json 2>"$dir/err")"
rc=$?
check "upload series completes" 0 $rc "$out" '"UPLOAD"'
json_check "upload series: confirmed by the probe" "$out" \
  '[r["bytes_transferred"] for r in d["runs"]] == [100000, 1000000, 5000000]
   and all(r["server_confirmed_bytes"] == r["bytes_transferred"] for r in d["runs"])
   and d["statistics"]["qualifying_samples"] == 1'

out="$("$kv" throughput --probe za-jnb-1 "${t[@]}" --budget 3000000 2>&1)"
rc=$?
check "readable output: one line per run" 0 $rc "$out" \
  'DOWNLOAD *1000000 bytes *[0-9.]* Mbps  CALIBRATION *calibration_1m'
check "readable output: no capacity sample said plainly" 0 $rc "$out" 'sustained: no capacity sample'

# ---- refusals
out="$("$kv" throughput --probe za-jnb-2 "${t[@]}" 2>&1)"
check "untrusted probe refused with its warnings" 1 $? "$out" 'probe identity mismatch: expected za-jnb-2'
check "untrusted probe: every warning listed" 1 1 "$out" 'probe region mismatch'
out="$("$kv" throughput --probe nope "${t[@]}" 2>&1)"
check "unknown probe" 1 $? "$out" 'configured probe "nope" not found'
out="$("$kv" throughput --probe za-old-1 "${t[@]}" 2>&1)"
check "disabled probe" 1 $? "$out" 'configured probe "za-old-1" is disabled'
out="$("$kv" throughput --probe za-jnb-1 --targets "$dir/missing.json" 2>&1)"
check "missing targets file" 1 $? "$out" 'missing.json'

# A probe in maintenance answers health with 503 and is not trusted.
kill -USR1 "$pid"
for _ in $(seq 1 100); do
  curl -s -o /dev/null -w '%{http_code}' "http://$addr/v1/health" 2>/dev/null | grep -q 503 && break
  sleep 0.02
done
before=$(grep -c '/v1/download/' "$dir/access.log")
out="$("$kv" throughput --probe za-jnb-1 "${t[@]}" 2>&1)"
check "probe in maintenance refused" 1 $? "$out" 'health: .*503'
after=$(grep -c '/v1/download/' "$dir/access.log")
check "a refused probe gets no transfer" 0 0 "downloads $before -> $after" "downloads $before -> $before\$"
kill -USR2 "$pid"

# ---- single transfers to an address
out="$("$kv" throughput --url "http://$addr/v1/download/1m" --budget 400000 --json 2>&1)"
rc=$?
check "url download" 0 $rc "$out" '"public_temporary_fixed_request"'
json_check "url download reads only the budget" "$out" \
  'len(d["runs"]) == 1 and d["runs"][0]["bytes_transferred"] == 400000 and d["runs"][0]["valid"]
   and d["runs"][0]["status_code"] == 200 and d["statistics"]["runs"] == 1'
out="$("$kv" throughput --url "http://$addr/v1/upload" --direction upload --budget 2000000 2>&1)"
check "url upload" 0 $? "$out" 'UPLOAD *2000000 bytes'
out="$("$kv" throughput --url "http://$addr/v1/download/3m" 2>&1)"
check "url answering 404 fails" 1 $? "$out" 'error: .*404'

# A server that accepts and never answers: the timeout ends the transfer.
python3 - "$dir/silent.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(30)
PY
silent_pid=$!
for _ in $(seq 1 100); do [ -s "$dir/silent.port" ] && break; sleep 0.02; done
out="$("$kv" throughput --url "http://127.0.0.1:$(cat "$dir/silent.port")/x" --timeout 300ms 2>&1)"
check "silent server: transfer ends at the timeout" 1 $? "$out" 'error: '
kill "$silent_pid" 2>/dev/null
wait "$silent_pid" 2>/dev/null
silent_pid=""

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
