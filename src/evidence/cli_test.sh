#!/usr/bin/env bash
# The evidence verb as a user meets it: the document lands beside the
# report (or where --output says), the report is only read, and a file that
# is no report, a missing one or an output that cannot be written is
# refused with the path and the reason.
set -u
bin="$1"
testdata="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work"

cp "$testdata/bufferbloat.json" line.json
"$bin" evidence line.json >out 2>err; check "evidence" 0 $?
contains "path printed" out 'Evidence: line-evidence.html'
test "$(head -c 16 line-evidence.html)" = '<!DOCTYPE html>' || { echo "FAIL the document does not start with its doctype"; fail=1; }
contains "the report's hash stated" line-evidence.html "$(sha256sum line.json | cut -d' ' -f1)"
contains "the verdict" line-evidence.html 'LATENCY_UNDER_LOAD'
cmp -s line.json "$testdata/bufferbloat.json" || { echo "FAIL the report changed"; fail=1; }
test "$(stat -c %a line-evidence.html)" = 644 || { echo "FAIL the document is not 0644"; fail=1; }
if compgen -G "line-evidence.html.tmp*" >/dev/null; then echo "FAIL a temporary file was left"; fail=1; fi
# A link planted at the old fixed temporary name is never written through.
echo precious > victim
ln -s victim line-evidence.html.tmp
"$bin" evidence line.json >out 2>err; check "evidence beside a planted link" 0 $?
test "$(cat victim)" = precious || { echo "FAIL the planted link's target was overwritten"; fail=1; }
rm line-evidence.html.tmp

"$bin" evidence line.json --output docs/for-provider.html >out 2>err; check "evidence --output" 0 $?
contains "output path printed" out 'Evidence: docs/for-provider.html'
cmp -s line-evidence.html docs/for-provider.html || { echo "FAIL --output wrote another document"; fail=1; }

mkdir -p dir.v2 && cp "$testdata/internet-down.json" dir.v2/noext
"$bin" evidence dir.v2/noext >out 2>err; check "evidence without extension" 0 $?
contains "outage verdict" dir.v2/noext-evidence.html 'INTERNET_UNREACHABLE'

"$bin" evidence missing.json >out 2>err; check "missing report" 1 $?
contains "missing report named" err 'kestrovan evidence: open missing.json: no such file or directory'
test ! -e missing-evidence.html || { echo "FAIL a document was written for a missing report"; fail=1; }
echo '[]' > list.json
"$bin" evidence list.json >out 2>err; check "not a report" 1 $?
contains "not a report named" err 'list.json: This report is not valid Kestrovan JSON.'
test ! -e list-evidence.html || { echo "FAIL a document was written for a file that is no report"; fail=1; }
"$bin" evidence >out 2>err; check "no report given" 2 $?

mkdir taken
"$bin" evidence line.json --output taken >out 2>err; check "output is a folder" 2 $?
contains "folder output named" err '--output: report path "taken" is an existing folder; give a file name'
"$bin" evidence line.json --output line.json >out 2>err; check "output is the report" 2 $?
contains "report output named" err '--output: "line.json" is the report itself; give another file name'
cmp -s line.json "$testdata/bufferbloat.json" || { echo "FAIL the report was overwritten"; fail=1; }

exit $fail
