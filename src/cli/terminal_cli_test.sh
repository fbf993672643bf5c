#!/usr/bin/env bash
# Texts from a saved report reach the terminal quoted when they hold
# control characters or bidirectional controls: reports, present and
# diagnose print no raw escape sequence and no text-reordering character.
set -u
bin="$1"
fixture="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work"

# raw NAME FILE [PATTERN]: no ESC byte and no bidirectional control (or
# nothing PATTERN matches) in FILE.
raw() {
  local pattern=${3:-'\x1b|\xe2\x80[\x8e\x8f\xaa-\xae]|\xe2\x81[\xa6-\xa9]|\xd8\x9c'}
  if LC_ALL=C grep -qaP "$pattern" "$2"; then
    echo "FAIL $1: raw control in"
    LC_ALL=C grep -naP "$pattern" "$2" | cat -v | head -5 | sed 's/^/     /'
    fail=1
  else
    echo "ok   $1"
  fi
}

# A healthy report whose outside texts (the adapter's name, a website's
# address and error, the probe's name, a finding, the profile) carry a
# title-setting sequence, a screen clear and right-to-left overrides.
mkdir reports
report="reports/evil$(printf '\033')[31m.json"
jq '.network.adapter_name = "wlan0\u001b]0;owned\u0007"
  | .http_tls_measurements[0].hostname = "www.\u202etset.golb\u202c"
  | .http_tls_measurements[1].error = "reset \u001b[2J by \u2066peer\u2069"
  | .regional_probes[0].display_name = "Jo\u202eburg\u001b[31m"
  | .diagnoses[0].summary = "\u001b[5mfine\u200f \u061c\u202dnow"
  | .config.profile = "QUICK\u001b[8m"' "$fixture" >"$report"

"$bin" reports reports >out 2>err; check "reports" 0 $?
raw "reports: nothing raw" out
contains "reports: the file name quoted" out 'evil\x1b[31m.json'
contains "reports: the finding quoted" out '"\x1b[5mfine\u200f \u061c\u202dnow"'
contains "reports: the profile quoted" out '"QUICK\x1b[8m"'
"$bin" reports --json reports >out 2>err; check "reports --json" 0 $?
# JSON escapes controls its own way; it keeps other characters as they are.
raw "reports --json: no raw ESC" out '\x1b'
contains "reports --json: ESC escaped" out '"majorDiagnosis": "\u001b[5mfine'

"$bin" present "$report" >out 2>err; check "present" 0 $?
raw "present: nothing raw" out
raw "present: nothing raw on stderr" err
contains "present: the website quoted" out '"www.\u202etset.golb\u202c: DNS 13.9 ms'
contains "present: the error quoted" out 'failed: reset \x1b[2J by \u2066peer\u2069"'
contains "present: the probe quoted" out 'Jo\u202eburg\x1b[31m'

"$bin" diagnose "$report" >out 2>err; check "diagnose" 0 $?
raw "diagnose: nothing raw" out
raw "diagnose: nothing raw on stderr" err
contains "diagnose: the new file named quoted" out 'Report: "reports/evil\x1b[31m-rediagnosed.json"'
contains "diagnose: the adapter quoted" out '"wlan0\x1b]0;owned\a 192.168.77.10'
contains "diagnose: the probe quoted" out '"Jo\u202eburg\x1b[31m, validated and measured"'

exit $fail
