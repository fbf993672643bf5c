#!/usr/bin/env bash
# The help as a user meets it: the verb list in its order, every verb's
# forms, each flag its help names accepted by the verb's parser (and every
# flag of the usage line named), each example a command line the parser
# takes, the version, and the manual pages valid roff that name every verb
# and flag. kestrovan-desktop's help needs no display.
set -u
bin="$1"
desktop="$2"
model_h="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work" || exit 1
command -v groff >/dev/null || { echo "FAIL groff is missing (scripts/install-deps installs it)"; exit 1; }
# Help reads and writes no file: this folder must stay absent.
export XDG_CONFIG_HOME="$work/config"
version=$(sed -n 's/.*kAgentVersion = "\(.*\)";.*/\1/p' "$model_h")
[ -n "$version" ] || { echo "FAIL no version in $model_h"; exit 1; }
# One line of the text, wrapping undone, for phrases a wrap may split.
flat() { tr '\n' ' ' <"$1" | tr -s ' '; }
has() {  # has NAME FILE TEXT: TEXT in FILE, wrapping undone
  if flat "$2" | grep -qF -- "$3"; then echo "ok   $1"; else
    echo "FAIL $1: $2 lacks: $3"
    fail=1
  fi
}
same() {  # same NAME GOT WANT
  if [ "$2" = "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1: got \"$2\", want \"$3\""
    fail=1
  fi
}
roff_clean() {  # roff_clean NAME FILE: groff reads it with every warning on and says nothing
  groff -man -Tutf8 -ww -z "$2" 2>groff.err
  check "$1 renders" 0 $?
  if [ -s groff.err ]; then
    echo "FAIL $1: groff warns:"
    sed 's/^/     /' groff.err | head
    fail=1
  fi
}

out=$("$bin" --version)
check "--version" 0 $?
same "--version names the version" "$out" "kestrovan $version"

verbs="run present diagnose reports evidence show devices settings discover ping dns tcp http trace probe throughput"
"$bin" --help >list 2>err
check "--help" 0 $?
got=$(sed -n '/^verbs:$/,/^$/p' list | awk 'NF && $1 != "verbs:" { print $1 }' | xargs)
same "verbs in order" "$got" "$verbs"
"$bin" help >list.help
cmp -s list list.help || { echo "FAIL help differs from --help"; fail=1; }
"$bin" >list.none 2>list.err
check "no verb" 2 $?
cmp -s list list.err || { echo "FAIL no verb prints another list to stderr"; fail=1; }
"$bin" help frobnicate >out 2>err
check "help of an unknown verb" 2 $?
contains "unknown verb named" err 'unknown verb "frobnicate"'

"$bin" help --manpage >kestrovan.1
check "help --manpage" 0 $?
roff_clean "kestrovan.1" kestrovan.1
contains "page title" kestrovan.1 ".TH KESTROVAN 1"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -qxF ".SH $section" kestrovan.1 || { echo "FAIL kestrovan.1 has no section $section"; fail=1; }
done

# A verb's forms: the words after "kestrovan" of each usage its help shows.
declare -A forms=(
  [devices]="devices|devices refresh|devices set"
  [settings]="settings|settings set"
  [probe]="probe validate|probe status"
  [reports]="reports"
  [show]="show"
)
# What to give a flag whose help names this kind of value.
value_for() {
  case "$1" in
    "") ;;
    DURATION) echo 1s ;;
    N) echo 1 ;;
    *) echo x ;;
  esac
}
for verb in $verbs; do
  "$bin" "$verb" --help >"help.$verb" 2>err
  check "$verb --help" 0 $?
  [ -s err ] && { echo "FAIL $verb --help wrote to stderr"; fail=1; }
  "$bin" help "$verb" >"help2.$verb"
  cmp -s "help.$verb" "help2.$verb" || { echo "FAIL help $verb differs from $verb --help"; fail=1; }
  # The page's part for this verb: from its subsection to the next.
  awk -v v=".SS $verb" '$0 == v { on = 1; next } on && /^\.S[SH] / { exit } on' kestrovan.1 >"page.$verb"
  [ -s "page.$verb" ] || { echo "FAIL kestrovan.1 has no subsection for $verb"; fail=1; }
  # One file per form, each starting at its "usage:" line.
  rm -f form.*
  awk '/^usage: / { n++ } { print > ("form." n) }' "help.$verb"
  got=""
  for f in form.*; do
    usage=$(awk '/^usage: / { on = 1 } on && /^$/ { exit } on' "$f" | tr '\n' ' ' | tr -s ' ')
    # "usage: kestrovan devices set ID ..." gives "devices set": the verb
    # and a lower-case word after it.
    form=$(echo "$usage" | awk '{ f = $3; if ($4 ~ /^[a-z]+$/) f = f " " $4; print f }')
    got="${got:+$got|}$form"
    read -ra words <<<"$form"
    # The flags its options list names, with the kind of value each takes.
    # A label ends at two spaces or the end of its line: "--timeout DURATION".
    options=$(awk '/^options:$/ { on = 1; next } on && /^$/ { exit } on' "$f" |
      sed -nE 's/^  (-h, )?(-[^ ].*)$/\2/p' | sed -E 's/  .*//')
    listed=$(echo "$options" | awk '$1 != "--help" { print $1 }' | sort | xargs)
    in_usage=$(echo "$usage" | grep -o -- '--[a-z-]*' | sort -u | xargs)
    same "$form: the usage line's flags are those explained" "$in_usage" "$listed"
    grep -q -- '^  -h, --help' "$f" || { echo "FAIL $form --help lists no --help"; fail=1; }
    while read -r name kind; do
      [ "$name" = "--help" ] && continue
      [ -n "$name" ] || continue
      val=$(value_for "$kind")
      "$bin" "${words[@]}" "$name" ${val:+"$val"} --help >/dev/null 2>err
      check "$form $name $kind is parsed" 0 $?
      grep -qF -- "\\fB${name//-/\\-}\\fR" "page.$verb" ||
        { echo "FAIL kestrovan.1 lacks $name under $verb"; fail=1; }
      if [ "$kind" = DURATION ]; then has "$form explains a DURATION" "$f" "such as 500ms, 2s"; fi
    done <<<"$options"
    # Every example is a command line this form's parser takes.
    examples=$(awk '/^examples?:$/ { on = 1; next } on && /^  / { sub(/^  /, ""); print }' "$f")
    [ -n "$examples" ] || { echo "FAIL $form has no example"; fail=1; }
    while read -r line; do
      [ -n "$line" ] || continue
      eval "set -- ${line#kestrovan }"
      "$bin" "$@" --help >ex.out 2>err
      check "example: $line" 0 $?
      head -1 ex.out | grep -qF "usage: kestrovan $form" ||
        { echo "FAIL example \"$line\" is not one of $form"; fail=1; }
    done <<<"$examples"
  done
  same "$verb: its forms" "$got" "${forms[$verb]:-$verb}"
done

# The help fits a terminal of 80 columns.
if awk 'length > 80 { print FILENAME ": " $0; bad = 1 } END { exit bad }' list help.*; then
  echo "ok   every help line fits 80 columns"
else
  echo "FAIL help lines wider than 80 columns"
  fail=1
fi

# What a user needs to choose: the profiles and what they move, the keys.
has "run explains quick" help.run "quick measures idle latency for 10s and latency under load for 5s"
has "run names quick's data cap" help.run "at most 8000000 bytes in each direction"
has "run names full's data cap" help.run "at most 50000000 bytes in each direction"
has "run explains the targets file" help.run "The targets file (JSON) lists what a run measures"
for key in "defaultProfile (quick or full): the profile a run takes when none is given." \
  "reportFolder (a folder path): where reports are saved." \
  "advanced (true or false):" "expectedDownloadMbps (a number of 0 or more):" \
  "expectedUploadMbps (a number of 0 or more):" "expectedSpeedMode (fixed, variable or unknown):" \
  "Fixed by the program, shown but not changed: probeId,"; do
  has "settings explains: ${key%% *}" help.settings "$key"
done
has "devices set names the states" help.devices "TRUSTED, KNOWN, VISITOR, WATCH, NEW or UNKNOWN"
# A refused value is still named the same way the help states it.
"$bin" settings set advanced maybe >out 2>err
check "refused settings value" 2 $?
contains "refusal states what is accepted" err 'advanced: expected true or false, got "maybe"'
# Usage errors still print the usage to stderr, nothing to stdout.
"$bin" ping >out 2>err
check "ping without a host" 2 $?
contains "usage on stderr" err "usage: kestrovan ping HOST"
[ -s out ] && { echo "FAIL a usage error wrote to stdout"; fail=1; }

# The desktop program: no display, nothing opened, nothing written.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$desktop" "$@"; }
nodisplay --help >desktop.help 2>err
check "kestrovan-desktop --help" 0 $?
contains "desktop usage" desktop.help "usage: kestrovan-desktop"
contains "desktop names the acceptance switch" desktop.help "--acceptance-full"
has "desktop names its variable" desktop.help "KESTROVAN_ACCEPTANCE_RUN=1"
out=$(nodisplay --version)
check "kestrovan-desktop --version" 0 $?
same "desktop version" "$out" "kestrovan-desktop $version"
nodisplay --manpage >kestrovan-desktop.1
check "kestrovan-desktop --manpage" 0 $?
roff_clean "kestrovan-desktop.1" kestrovan-desktop.1
contains "desktop page title" kestrovan-desktop.1 ".TH KESTROVAN-DESKTOP 1"
for flag in --acceptance-full --version --manpage; do
  grep -qF -- "\\fB${flag//-/\\-}\\fR" kestrovan-desktop.1 ||
    { echo "FAIL kestrovan-desktop.1 lacks $flag"; fail=1; }
done
# Dated by the build when it says so, so a package's page is reproducible.
SOURCE_DATE_EPOCH=1700000000 "$bin" help --manpage | grep -q '^\.TH KESTROVAN 1 "2023-11-14"' ||
  { echo "FAIL kestrovan.1 ignores SOURCE_DATE_EPOCH"; fail=1; }
test ! -e "$XDG_CONFIG_HOME" || { echo "FAIL help wrote into the configuration folder"; fail=1; }
exit "$fail"
