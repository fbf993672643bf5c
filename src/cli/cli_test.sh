#!/usr/bin/env bash
# The kestrovan command as a user meets it: exit statuses, messages that
# name the flag or file at fault, saved reports, listing and showing them.
set -u
bin="$1"
targets="$2"
work=$(mktemp -d)
# Runs measure for real, so they happen in a network namespace of their own
# with nothing but loopback: no traffic leaves this machine.
ns="kv-cli-$$"
ip netns add "$ns"
ip -n "$ns" link set lo up
trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$work"' EXIT
isolated() { ip netns exec "$ns" "$@"; }
cd "$work"
fail=0
check() {  # check NAME WANT_STATUS GOT_STATUS
  if [ "$2" != "$3" ]; then echo "FAIL $1: exit $3, want $2"; fail=1; else echo "ok   $1"; fi
}
contains() {  # contains NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then echo "ok   $1"; else echo "FAIL $1: $2 lacks: $3"; sed 's/^/     /' "$2"; fail=1; fi
}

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
contains "probe id named" err 'configured probe "nowhere" not found'
mkdir existing-folder
isolated "$bin" run --targets "$targets" --output existing-folder >out 2>err; check "output is a folder" 2 $?
contains "output folder named" err '--output: report path "existing-folder" is an existing folder; give a file name'
echo x > plain-file
isolated "$bin" run --targets "$targets" --output plain-file/r.json >out 2>err; check "output under a file" 2 $?
contains "output parent named" err 'report path "plain-file/r.json" cannot be written: "plain-file" is not a folder'
test ! -e existing-folder.tmp || { echo "FAIL a refused output left a .tmp"; fail=1; }
grep -q TEST_COMPLETED err && { echo "FAIL a refused output was measured"; fail=1; }
test ! -e reports || { echo "FAIL usage errors saved a report"; fail=1; }

isolated "$bin" run --targets "$targets" --profile FULL --timeout 500ms >out 2>err; check "run completes" 0 $?
contains "report path printed" out 'Report: reports/kestrovan-'
contains "status printed" out 'COMPLETE'
contains "progress on stderr" err '[9/9] TEST_COMPLETED: Diagnostic complete'
report=$(sed -n 's/^Report: //p' out)
test -f "$report" || { echo "FAIL report file $report missing"; fail=1; }

isolated "$bin" run --targets "$targets" --output one.json --json >out 2>err; check "json run" 0 $?
contains "json report on stdout" out '"schema_version": 3'
contains "json events on stderr" err '"type":"TEST_COMPLETED"'
cmp -s <(head -c -1 out) one.json || { echo "FAIL --json output differs from the saved file"; fail=1; }

"$bin" reports >out 2>err; check "reports lists" 0 $?
contains "reports shows the profile" out 'FULL'
"$bin" reports --json >out 2>err; check "reports json" 0 $?
contains "reports json keys" out '"majorDiagnosis": '
"$bin" reports empty-folder >out 2>err; check "reports on a missing folder" 0 $?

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

exit $fail
