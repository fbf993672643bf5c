#!/usr/bin/env bash
# The analysis verbs as a user meets them: kestrovan diagnose re-analyses a
# saved report into a file beside it and prints the verdict; kestrovan
# present prints the plain-language presentation.
set -u
bin="$1"
fixture="$2/cancelled_legacy.json"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work"
jqis() {  # jqis NAME FILE FILTER WANT
  got=$(jq -c "$3" "$2" 2>&1)
  if [ "$got" == "$4" ]; then echo "ok   $1"; else echo "FAIL $1: $3 is $got, want $4"; fail=1; fi
}

cp "$fixture" old.json
"$bin" diagnose old.json >out 2>err; check "diagnose" 0 $?
contains "new path printed" out 'Report: old-rediagnosed.json'
cmp -s old.json "$fixture" || { echo "FAIL the source report changed"; fail=1; }
new=old-rediagnosed.json
jqis "standard criteria written" $new '.config.throughput_criteria' \
  '{"minimum_payload_bytes":5000000,"minimum_duration_ms":1000,"hard_minimum_bytes":1000000}'
jqis "cancelled status kept" $new '[.completion_status,.incomplete_reason]' \
  '["INCOMPLETE / CANCELLED","context canceled"]'
jqis "algorithm version" $new '[.diagnostic_algorithm_version,.health_scores.version]' '["0.3.6","0.3.6"]'
jqis "runs classified" $new '[.throughput.download_runs[].sample_class]' \
  '["CALIBRATION","CAPACITY_MEASUREMENT","CAPACITY_MEASUREMENT"]'
jqis "statistics recomputed" $new \
  '.throughput.download_statistics|[.qualifying_samples,.calibration_samples,.median_mbps,.min_mbps,.max_mbps,.peak_valid_mbps,(.sustained_weighted_mbps*100|floor)]' \
  '[2,1,90,80,100,100,9333]'
jqis "total bytes of both directions" $new '.throughput.total_bytes_transferred' '35100000'
jqis "diagnoses in order" $new '[.diagnoses[].code]' '["LOCAL_NETWORK_PROBLEM","THROUGHPUT_CONFIDENCE_REDUCED"]'
jqis "scores" $new '.health_scores|[.local_network,.dns,.throughput,.overall_internet_health,.stability_status]' \
  '[74,0,100,82,"MEASUREMENT_UNAVAILABLE"]'
jqis "older findings and measurements kept" $new '[.diagnosis[0].message,.agent_version,.network.adapter_name]' \
  '["kept as it was","0.3.1-beta","Wi-Fi"]'
# A poor finding about the line (here the local network) reads at best as
# "needs attention", whatever the score.
contains "verdict headline" out 'YOUR INTERNET NEEDS ATTENTION'
contains "verdict place" out 'Where:           the Wi-Fi/LAN (192.168.1.1) [LOCAL_NETWORK_PROBLEM]'
contains "verdict score" out '82/100 (FAIR)'
contains "verdict from the contamination card" out \
  'What happened:   Other Internet activity was detected during this test.'
contains "advice" out 'What you can do: Stop large downloads, cloud sync, game updates or video streaming and run the test again.'
contains "contact" out 'Who to contact:  Do not contact your Internet provider yet. Repeat the test on a quiet network first.'

# Stored criteria are used as they are: with a 20 MB floor only one run counts.
jq '.config.throughput_criteria={"minimum_payload_bytes":1,"minimum_duration_ms":1,"hard_minimum_bytes":20000000}' \
  "$fixture" > strict.json
"$bin" diagnose strict.json >out 2>err; check "diagnose with stored criteria" 0 $?
jqis "stored criteria kept" strict-rediagnosed.json '.config.throughput_criteria.hard_minimum_bytes' '20000000'
jqis "stored criteria applied" strict-rediagnosed.json \
  '[.throughput.download_runs[].sample_class]' '["CALIBRATION","CAP_REMAINDER","CAPACITY_MEASUREMENT"]'

# Each controlled probe's throughput is recomputed too; its own byte total stays.
jq '.regional_probes=[{"target_id":"za","display_name":"JHB","validation":{"trusted":true},"total_bytes":123,
    "throughput":{"download_runs":.throughput.download_runs,"total_bytes_transferred":5}}]' \
  "$fixture" > probe.json
"$bin" diagnose probe.json >out 2>err; check "diagnose with a probe" 0 $?
jqis "probe statistics recomputed" probe-rediagnosed.json \
  '.regional_probes[0]|[.throughput.download_statistics.median_mbps,.throughput.total_bytes_transferred,.total_bytes,.throughput.download_runs[0].sample_class]' \
  '[90,35100000,123,"CALIBRATION"]'

# The new name replaces the file name's extension only.
mkdir -p dir.v2
cp "$fixture" dir.v2/noext
"$bin" diagnose dir.v2/noext >out 2>err; check "diagnose without extension" 0 $?
test -f dir.v2/noext-rediagnosed.json || { echo "FAIL dir.v2/noext-rediagnosed.json missing"; ls -R; fail=1; }
cp "$fixture" dir.v2/a.b.JSON
"$bin" diagnose dir.v2/a.b.JSON >out 2>err; check "diagnose with two dots" 0 $?
test -f dir.v2/a.b-rediagnosed.json || { echo "FAIL dir.v2/a.b-rediagnosed.json missing"; ls -R; fail=1; }

echo '[]' > list.json
"$bin" diagnose list.json >out 2>err; check "diagnose invalid" 1 $?
contains "invalid report named" err 'list.json: This report is not valid Kestrovan JSON.'
test ! -e list-rediagnosed.json || { echo "FAIL an invalid report was written"; fail=1; }
"$bin" diagnose missing.json >out 2>err; check "diagnose missing" 1 $?
contains "missing report named" err 'open missing.json: no such file or directory'
"$bin" diagnose >out 2>err; check "diagnose without report" 2 $?

"$bin" present $new >out 2>err; check "present" 0 $?
contains "present headline" out 'YOUR INTERNET NEEDS ATTENTION'
contains "present place" out 'Where: the Wi-Fi/LAN (192.168.1.1) [LOCAL_NETWORK_PROBLEM]'
contains "present tile" out 'LOCAL NETWORK         FAIR       74'
# A tile that was never measured shows no score.
contains "present unknown tile" out 'INTERNET CONNECTION   not measured (MEASUREMENT_UNAVAILABLE)'
contains "present card" out 'Who to contact:  Check your Wi-Fi, router or local network first.'
contains "present proof" out 'Local gateway 192.168.1.1: latency 25.0 ms, jitter 3.0 ms, replies 10/10'
"$bin" present $new --json >p.json 2>err; check "present json" 0 $?
jqis "json keys" p.json '[.headline,.overallState,.score,(.categories|length),(.cards|length)]' \
  '["YOUR INTERNET NEEDS ATTENTION","FAIR",82,4,1]'
jqis "json verdict" p.json '.verdict|[.level,.breakCode,.breakPlace,.contact,.lineDown]' \
  '["NEEDS_ATTENTION","LOCAL_NETWORK_PROBLEM","LOCAL_NETWORK","LOCAL",false]'
jqis "json contamination card" p.json '.contamination.proof' \
  '["Local PC receive 12.0 Mbps; transmit 0.2 Mbps before test."]'
jqis "json proof" p.json '.proof|[.probe,.websites]' '["",null]'
# The source report has no analysis of its own: nothing is invented.
"$bin" present old.json --json >p0.json 2>err; check "present unanalysed" 0 $?
jqis "no cards without diagnoses" p0.json '[.cards,.score]' '[null,0]'
contains "unanalysed report noted" err 'old.json has no analysis yet'
"$bin" present list.json >out 2>err; check "present invalid" 1 $?
"$bin" present >out 2>err; check "present without report" 2 $?

exit $fail
