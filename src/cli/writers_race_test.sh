#!/usr/bin/env bash
# Two writers at once on one configuration folder, as a script beside the
# running application would be: two `kestrovan settings set`, then two
# `kestrovan devices set` on two devices of the inventory. Every round both
# commands succeed and the file reads back with both changes.
set -u
bin="$1"
rounds="${2:-50}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../tests/cli_checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
cd "$work" || exit 1
export XDG_CONFIG_HOME="$work/config"
file="$XDG_CONFIG_HOME/Ardwen Kestrovan/settings.json"

"$bin" settings set defaultProfile full >out 2>err; check "a first settings file" 0 $?
done_rounds=0
for round in $(seq 1 "$rounds"); do
  up=$((round + 1000))
  "$bin" settings set expectedDownloadMbps "$round" >one 2>&1 &
  first=$!
  "$bin" settings set expectedUploadMbps "$up" >two 2>&1 &
  second=$!
  wait "$first"; s1=$?
  wait "$second"; s2=$?
  "$bin" settings >shown 2>&1; s3=$?
  if [ "$s1" != 0 ] || [ "$s2" != 0 ] || [ "$s3" != 0 ] ||
     ! grep -qF "\"expectedDownloadMbps\": $round," "$file" ||
     ! grep -qF "\"expectedUploadMbps\": $up," "$file"; then
    echo "FAIL round $round: exits $s1 and $s2, reading back $s3"
    cat one two shown "$file" | sed 's/^/     /'
    fail=1
    break
  fi
  done_rounds=$round
done
check "both changes of $rounds rounds of two writers at once" "$rounds" "$done_rounds"
compgen -G "$file.tmp*" >/dev/null && { echo "FAIL a temporary file was left"; fail=1; }

inventory="$XDG_CONFIG_HOME/Ardwen Kestrovan/network-inventory.json"
printf '%s' '{"devices": [
  {"observation_id": "local-aaaa", "ip_addresses": ["192.168.1.20"], "trust_state": "NEW"},
  {"observation_id": "local-bbbb", "ip_addresses": ["192.168.1.21"], "trust_state": "NEW"}]}' \
  >"$inventory"
done_rounds=0
for round in $(seq 1 "$rounds"); do
  "$bin" devices set local-aaaa --name "printer $round" >one 2>&1 &
  first=$!
  "$bin" devices set local-bbbb --name "tv $round" --state KNOWN >two 2>&1 &
  second=$!
  wait "$first"; s1=$?
  wait "$second"; s2=$?
  if [ "$s1" != 0 ] || [ "$s2" != 0 ] ||
     ! jq -e --arg a "printer $round" --arg b "tv $round" \
       '(.devices | map({(.observation_id): .user_assigned_name}) | add) == {"local-aaaa": $a, "local-bbbb": $b}' \
       "$inventory" >/dev/null; then
    echo "FAIL inventory round $round: exits $s1 and $s2"
    cat one two "$inventory" | sed 's/^/     /'
    fail=1
    break
  fi
  done_rounds=$round
done
check "both device names of $rounds rounds of two writers at once" "$rounds" "$done_rounds"
compgen -G "$inventory.tmp*" >/dev/null && { echo "FAIL a temporary inventory file was left"; fail=1; }
exit "$fail"
