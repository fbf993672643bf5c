#!/usr/bin/env bash
# The kestrovan command as a user meets it: exit statuses, messages that
# name the flag or file at fault, saved reports, listing and showing them.
set -u
bin="$1"
targets="$2"
work=$(mktemp -d)
# Runs measure for real, so they happen in a network namespace of their own
# with nothing but loopback: no traffic leaves this machine.
ns="kvcli-$$"  # not "kv-": the lab removes every namespace of that prefix
ip netns add "$ns"
ip -n "$ns" link set lo up
trap 'ip netns del "$ns" 2>/dev/null; ip netns del "kvcli-ping-$$" 2>/dev/null; rm -rf "$work"' EXIT
isolated() { ip netns exec "$ns" "$@"; }
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work"
# The desktop application's files (settings, the default report folder) in a
# configuration folder of this test's own.
export XDG_CONFIG_HOME="$work/config"
conf="$XDG_CONFIG_HOME/Ardwen Kestrovan"

"$bin" >out 2>err; check "no verb is a usage error" 2 $?
"$bin" frobnicate >out 2>err; check "unknown verb" 2 $?
contains "unknown verb named" err 'unknown verb "frobnicate"'
"$bin" run --profile turbo >out 2>err; check "bad profile" 2 $?
contains "bad profile named" err '--profile: expected quick or full, got "turbo"'
"$bin" run --timeout soon >out 2>err; check "bad timeout" 2 $?
contains "bad timeout named" err '--timeout'
"$bin" run --bogus >out 2>err; check "unknown flag" 2 $?
contains "unknown flag named" err 'unknown flag --bogus'
"$bin" run --targets missing.json >out 2>err; check "missing targets file" 2 $?
contains "missing targets named" err 'missing.json: open missing.json: no such file or directory'
"$bin" run --targets "$targets" --website http://plain.example >out 2>err; check "http website" 2 $?
contains "website refused" err 'invalid URL: use https://www.example.com'
isolated "$bin" run --targets "$targets" --probe-id nowhere >out 2>err; check "unknown probe id" 2 $?
contains "probe id named" err "--probe-id \"nowhere\": $targets lists no controlled probe of that id (it lists: za-jhb-01)"
mkdir existing-folder
isolated "$bin" run --targets "$targets" --output existing-folder >out 2>err; check "output is a folder" 2 $?
contains "output folder named" err '--output: report path "existing-folder" is an existing folder; give a file name'
echo x > plain-file
isolated "$bin" run --targets "$targets" --output plain-file/r.json >out 2>err; check "output under a file" 2 $?
contains "output parent named" err 'report path "plain-file/r.json" cannot be written: "plain-file" is not a folder'
if compgen -G "existing-folder.tmp*" >/dev/null; then echo "FAIL a refused output left a temporary file"; fail=1; fi
grep -q TEST_COMPLETED err && { echo "FAIL a refused output was measured"; fail=1; }
test ! -e "$conf/reports" || { echo "FAIL usage errors saved a report"; fail=1; }
"$bin" reports >out 2>err; check "reports before any report" 1 $?
contains "reports names the missing folder" err "$conf/reports: no such folder (no report saved there yet)"

# The shipped file's probe is disabled: the run goes on without it, saves
# its report in the application's report folder and says why no probe was used.
isolated "$bin" run --targets "$targets" --profile FULL --probe-id za-jhb-01 --timeout 500ms >out 2>err
check "run completes" 0 $?
contains "report path printed" out "Report: $conf/reports/kestrovan-"
contains "status printed" out 'COMPLETE'
contains "profile printed" out 'FULL'
contains "why no probe" out 'No controlled probe was used: the configured probe "za-jhb-01" is disabled in the targets file'
contains "progress on stderr" err '[9/9] Diagnostic complete'
# Progress reads as sentences; a website skipped once names stopped
# resolving says so instead of "complete".
if grep -E '^\[[0-9]/9\] .*[A-Z]+_[A-Z]+' err; then echo "FAIL a progress line shows a code"; fail=1; fi
contains "a skipped website is not attempted" err \
  ' not attempted: the system resolver answered no lookup in this run'
contains "a stage that failed says so" err '[3/9] DNS test failed: '
contains "a trace nothing answered failed" err '[7/9] Traceroute failed: no hop answered'
contains "no transfer is not complete" err '[5/9] Nothing was transferred'
report=$(sed -n 's/^Report: //p' out)
test -f "$report" || { echo "FAIL report file $report missing"; fail=1; }
contains "report states the platform" "$report" '"platform": "LINUX"'
contains "report states the profile" "$report" '"profile": "FULL"'

isolated "$bin" run --targets "$targets" --output one.json --json >out 2>err; check "json run" 0 $?
contains "json report on stdout" out '"schema_version": 3'
contains "json events on stderr" err '"type":"TEST_COMPLETED"'
cmp -s <(head -c -1 out) one.json || { echo "FAIL --json output differs from the saved file"; fail=1; }

"$bin" reports >out 2>err; check "reports lists" 0 $?
contains "reports shows the profile" out 'FULL'
# The isolated run measured no speed: no "0.0" in its place.
grep -Eq '^[0-9-]+ [0-9:]+ +FULL +[0-9-]+ +- +- ' out ||
  { echo "FAIL reports shows an unmeasured speed as a figure"; sed 's/^/     /' out; fail=1; }
"$bin" reports --json >out 2>err; check "reports json" 0 $?
contains "reports json keys" out '"majorDiagnosis": '
contains "reports lists the run's report" out "$report"
"$bin" reports missing-folder >out 2>err; check "reports on a missing folder" 2 $?
contains "reports names the missing folder" err 'missing-folder: no such folder'

"$bin" show one.json >out 2>err; check "show" 0 $?
cmp -s <(head -c -1 out) one.json || { echo "FAIL show does not re-encode to the same bytes"; fail=1; }
echo '[]' > list.json
"$bin" show list.json >out 2>err; check "show invalid" 1 $?
contains "show names the file and the fault" err 'list.json: This report is not valid Kestrovan JSON.'
"$bin" show >out 2>err; check "show without file" 2 $?

# Files that are not reports are refused by every reader, with the
# path and the reason; the listing leaves them out. `timeout` turns a hang or
# a read without end into a failure (124) instead of a stuck test.
mkdir bad
printf null > bad/null.json
printf '{}' > bad/empty.json
printf '[]' > bad/array.json
mkfifo bad/fifo.json
ln -s /dev/zero bad/zero.json
mkdir bad/folder.json
printf '{}' > bad/sparse.json && truncate -s 65M bad/sparse.json
{ printf '{"schema_version": 3, "started_at": "2026-01-01T00:00:00Z", "gateway_ping_samples": [{}'
  yes ',{}' | head -n 10000000 | tr -d '\n'
  printf ']}'; } > bad/huge.json
for c in "null.json|not a report: a JSON null" \
         "empty.json|not a report: missing \"schema_version\"" \
         "array.json|not a report: a JSON array" \
         "fifo.json|bad/fifo.json is not a regular file" \
         "zero.json|bad/zero.json is not a regular file" \
         "folder.json|bad/folder.json is not a regular file" \
         "sparse.json|bad/sparse.json is larger than the 64 MB a report may have" \
         "huge.json|lists too large: more than 64 MB of records"; do
  file=${c%%|*} want=${c#*|}
  for verb in show present diagnose; do
    timeout 120 "$bin" "$verb" "bad/$file" >out 2>err; check "$verb refuses $file" 1 $?
    contains "$verb says why $file is refused" err "$want"
    if grep -q 'Verdict\|/100' out; then echo "FAIL $verb printed a verdict for $file"; fail=1; fi
  done
done
cp one.json bad/good.json
timeout 120 "$bin" reports bad >out 2>err; check "reports skips files that are not reports" 0 $?
contains "reports lists the report" out 'bad/good.json'
if grep -q 'bad/[a-z]*\.json' <(grep -v 'bad/good.json' out); then
  echo "FAIL reports listed a file that is no report"; sed 's/^/     /' out; fail=1
fi

# The desktop application's settings and inventory.
"$bin" settings >out 2>err; check "settings print defaults" 0 $?
contains "default profile" out '"defaultProfile": "quick"'
test ! -e "$conf/settings.json" || { echo "FAIL printing the settings wrote a file"; fail=1; }
"$bin" settings set defaultProfile full >out 2>err; check "settings set a user key" 0 $?
contains "saved profile" "$conf/settings.json" '"defaultProfile": "full"'
test "$(stat -c %a "$conf/settings.json")" = 600 || { echo "FAIL settings file is not 0600"; fail=1; }
"$bin" settings set reportFolder "$work/elsewhere" >out 2>err; check "settings set the report folder" 0 $?
"$bin" reports >out 2>err; check "reports follows the report folder setting" 1 $?
contains "reports looks in the folder set" err "$work/elsewhere: no such folder"
# Each key's values: a refused one exits 2, names the key and what it
# accepts, and leaves the file as it was; an accepted one is stored as the
# program writes it. Fields: key|value|exit status|message|stored text.
for c in "probeId|x|2|probeId is fixed by the program and cannot be changed|" \
         "defaultProfile|turbo|2|defaultProfile: expected quick or full, got \"turbo\"|" \
         "defaultProfile|QUICK|0||\"defaultProfile\": \"quick\"" \
         "defaultProfile|Full|0||\"defaultProfile\": \"full\"" \
         "reportFolder||2|reportFolder: expected a folder path, got \"\"|" \
         "advanced|yes|2|advanced: expected true or false, got \"yes\"|" \
         "advanced|true|0||\"advanced\": true" \
         "expectedUploadMbps|fast|2|expectedUploadMbps: expected a number of 0 or more, got \"fast\"|" \
         "expectedDownloadMbps|-5|2|expectedDownloadMbps: expected a number of 0 or more, got \"-5\"|" \
         "expectedDownloadMbps|12.5|0||\"expectedDownloadMbps\": 12.5," \
         "expectedSpeedMode|bogus|2|expectedSpeedMode: expected fixed, variable or unknown, got \"bogus\"|" \
         "expectedSpeedMode|Variable|0||\"expectedSpeedMode\": \"variable\"" \
         "colour|red|2|unknown key \"colour\": expected one of defaultProfile|"; do
  IFS='|' read -r key value want msg stored <<<"$c"
  cp "$conf/settings.json" before.json
  "$bin" settings set -- "$key" "$value" >out 2>err; check "settings set $key \"$value\"" "$want" $?
  if [ "$want" = 0 ]; then
    contains "settings set $key \"$value\" stored" "$conf/settings.json" "$stored"
  else
    contains "settings set $key \"$value\" says why" err "$msg"
    cmp -s before.json "$conf/settings.json" || { echo "FAIL settings set $key \"$value\" changed the file"; fail=1; }
  fi
done
contains "the report folder set is kept" "$conf/settings.json" "\"reportFolder\": \"$work/elsewhere\""
# A run takes the expected speeds, the default profile and the report
# folder from the settings; a flag wins over its setting.
for kv in "expectedDownloadMbps 100" "expectedUploadMbps 20.5" "expectedSpeedMode fixed"; do
  read -r key value <<<"$kv"
  "$bin" settings set "$key" "$value" >out 2>err; check "settings set $key" 0 $?
done
isolated "$bin" run --targets "$targets" --timeout 500ms >out 2>err; check "run with stored settings" 0 $?
contains "saved in the report folder set" out "Report: $work/elsewhere/kestrovan-"
stored=$(sed -n 's/^Report: //p' out)
for want in '"profile": "FULL"' '"expected_download_mbps": 100' '"expected_upload_mbps": 20.5' \
            '"expected_speed_mode": "fixed"'; do
  contains "the report's config holds $want" "$stored" "$want"
done
isolated "$bin" run --targets "$targets" --profile quick --output flags.json --timeout 500ms >out 2>err
check "run with flags over settings" 0 $?
contains "--profile wins over the stored profile" flags.json '"profile": "QUICK"'
contains "the speeds still come from the settings" flags.json '"expected_download_mbps": 100'
# A profile edited by hand into something else is named, not saved over.
printf '{"defaultProfile": "turbo"}' > "$conf/settings.json"
"$bin" settings set advanced true >out 2>err; check "a file with an unknown profile is not saved over" 1 $?
contains "the unknown profile is named" err "$conf/settings.json: defaultProfile: expected quick or full, got \"turbo\""
test "$(cat "$conf/settings.json")" = '{"defaultProfile": "turbo"}' || { echo "FAIL the file with an unknown profile changed"; fail=1; }
printf '{"defaultProfile": ' > "$conf/settings.json"
"$bin" settings set advanced true >out 2>err; check "a malformed settings file is not overwritten" 1 $?
contains "the malformed file is named" err "$conf/settings.json"
test "$(cat "$conf/settings.json")" = '{"defaultProfile": ' || { echo "FAIL the malformed settings file changed"; fail=1; }
"$bin" settings >out 2>err; check "printing a malformed settings file fails" 1 $?
contains "printing names the malformed file" err "$conf/settings.json"
contains "printing says where it breaks" err 'unreadable settings file: invalid JSON at line 1, column 20'
# A run goes on with the defaults, takes nothing from a broken file (not
# even the fields before the fault) and leaves it alone.
broken='{"expectedDownloadMbps": 100, "defaultProfile": "full", '
printf '%s' "$broken" > "$conf/settings.json"
isolated "$bin" run --targets "$targets" --output broken.json --timeout 500ms >out 2>err
check "run with a malformed settings file" 0 $?
contains "the run names the malformed file" err "$conf/settings.json: unreadable settings file"
contains "the run uses the default profile" broken.json '"profile": "QUICK"'
if grep -q '"expected_download_mbps"\|"expected_upload_mbps"' broken.json; then
  echo "FAIL a broken settings file's speeds were used"; fail=1
fi
contains "the default speed mode" broken.json '"expected_speed_mode": "unknown"'
test "$(cat "$conf/settings.json")" = "$broken" || { echo "FAIL the run changed the malformed settings file"; fail=1; }

"$bin" devices --inventory >out 2>err; check "empty inventory lists" 0 $?
contains "empty inventory counted" out '0 visible, 0 known, 0 new, 0 need review, 0 offline, 0 in all'
printf '%s' '{"devices": [{"observation_id": "local-aaaa", "ip_addresses": ["192.168.1.20"],
  "mac_address": "aa:bb:cc:00:00:01", "discovery_methods": ["ARP"], "reachable": true,
  "trust_state": "NEW", "presence_flag": "FIRST_SEEN", "review_needed": true,
  "last_seen": "2026-12-15T06:53:09+02:00"}]}' > "$conf/network-inventory.json"
"$bin" devices set local-aaaa --name "Kitchen printer" --state TRUSTED >out 2>err; check "devices set" 0 $?
"$bin" devices --inventory >out 2>err; check "inventory lists" 0 $?
contains "name and trust stored" out 'Kitchen printer'
contains "review cleared" out '1 visible, 1 known, 0 new, 0 need review, 0 offline, 1 in all'
contains "the update is logged" "$conf/desktop.log" '"msg":"network_device_updated","state":"TRUSTED","named":true'
"$bin" devices set local-none --state KNOWN >out 2>err; check "devices set unknown id" 1 $?
contains "unknown id named" err 'no device "local-none" in'
"$bin" devices set local-aaaa --state BEST >out 2>err; check "devices set bad state" 2 $?
contains "bad state named" err '--state: unknown trust state "BEST": expected TRUSTED, KNOWN, VISITOR, WATCH, NEW or UNKNOWN'
printf '{"devices": [' > "$conf/network-inventory.json"
"$bin" devices set local-aaaa --name x >out 2>err; check "a malformed inventory is not overwritten" 1 $?
contains "the malformed inventory is named" err "$conf/network-inventory.json"
test "$(cat "$conf/network-inventory.json")" = '{"devices": [' || { echo "FAIL the malformed inventory changed"; fail=1; }
unset XDG_CONFIG_HOME

# An ordinary user whom the system does not let ping: the echo is not
# measured, said once with the remedy, and nothing reads as loss. The
# sysctl belongs to a namespace of this test's own.
pns="kvcli-ping-$$"
ip netns add "$pns"
ip -n "$pns" link set lo up
ip netns exec "$pns" sysctl -qw net.ipv4.ping_group_range="1 0"
as_nobody() { ip netns exec "$pns" setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
as_nobody "$bin" ping 127.0.0.1 >out 2>err; check "ping without permission" 1 $?
contains "ping names the refusal" err 'ping: not measured: ICMP initialization failed: ping is not permitted for this user'
contains "ping names the remedy" err 'setcap cap_net_raw+ep'
test "$(grep -c 'not permitted' err)" = 1 || { echo "FAIL the refusal was not said once"; sed 's/^/     /' err; fail=1; }
# The remedy names the program's path, which may itself hold such a word.
if sed "s|$bin||g" out err | grep -q 'loss\|sent'; then echo "FAIL a refused ping claimed loss"; fail=1; fi
as_nobody timeout 20 "$bin" ping 127.0.0.1 --for 1h >out 2>err; check "timed ping without permission says so at once" 1 $?
contains "timed ping names the refusal" err 'ping: not measured: ICMP initialization failed'
as_nobody "$bin" ping 127.0.0.1 --json >out 2>err; check "ping --json without permission" 1 $?
contains "json says not measured" out '"not_measured": "ICMP initialization failed: ping is not permitted'
contains "json sample kind" out '"error_kind": "NOT_PERMITTED"'
contains "json sends nothing" out '"sent": 0'
ip netns del "$pns"

exit $fail
