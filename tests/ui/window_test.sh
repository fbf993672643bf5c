#!/usr/bin/env bash
# kestrovan-desktop's window as a user meets it: on a virtual display, in a
# network namespace of its own with nothing but loopback (the application
# checks its probe and the network when it starts; none of that may leave
# this machine). The window opens with its title and sizes, the page loads
# and talks to the application, the screen shows the page on the window's
# background, and closing the window ends the program after "app_stop".
# Without any display the program says why and exits 1.
#
#   window_test.sh BINARY FRONTEND_DIR OUTPUT_DIR
# The screenshot and the program's output stay in OUTPUT_DIR.
set -u
bin="$1"
frontend="$2"
out="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

case "${KV_WINDOW_TEST_STAGE:-}" in
"")
  ns="kvwindow-$$"  # not "kv-": the lab removes every namespace of that prefix
  ip netns add "$ns" || { echo "FAIL cannot make a network namespace (needs root)"; exit 1; }
  trap 'ip netns del "$ns" 2>/dev/null' EXIT
  ip -n "$ns" link set lo up
  rm -rf "$out" && mkdir -p "$out"
  KV_WINDOW_TEST_STAGE=isolated ip netns exec "$ns" "$0" "$@"
  exit $?
  ;;
isolated)
  fail=0
  # No display at all.
  mkdir -p "$out/nodisplay"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$out/nodisplay" \
    timeout 60 "$bin" >"$out/nodisplay/stdout" 2>"$out/nodisplay/stderr"
  status=$?
  if [ "$status" = 1 ] && grep -q 'cannot open the window: no display' "$out/nodisplay/stderr"; then
    echo "ok   without a display: exit 1 and the reason on stderr"
  else
    echo "FAIL without a display: exit $status, stderr:"; sed 's/^/     /' "$out/nodisplay/stderr"; fail=1
  fi
  # The acceptance switch without its variable still wants the window.
  env -u DISPLAY -u WAYLAND_DISPLAY -u KESTROVAN_ACCEPTANCE_RUN XDG_CONFIG_HOME="$out/nodisplay" \
    timeout 60 "$bin" --acceptance-full >/dev/null 2>"$out/nodisplay/stderr2"
  status=$?
  if [ "$status" = 1 ] && grep -q 'cannot open the window' "$out/nodisplay/stderr2"; then
    echo "ok   --acceptance-full without KESTROVAN_ACCEPTANCE_RUN opens the window"
  else
    echo "FAIL --acceptance-full alone: exit $status"; sed 's/^/     /' "$out/nodisplay/stderr2"; fail=1
  fi
  KV_WINDOW_TEST_STAGE=display KV_WINDOW_TEST_FAIL=$fail \
    timeout 170 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$0" "$@"
  exit $?
  ;;
esac

# ---- on the virtual display ----
fail=${KV_WINDOW_TEST_FAIL:-0}
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
# waitfor SECONDS COMMAND...: polls every 0.1 s; false when time runs out.
waitfor() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache"
export G_MESSAGES_DEBUG=kestrovan-shell
log="$XDG_CONFIG_HOME/Ardwen Kestrovan/desktop.log"
"$bin" >"$out/stdout" 2>"$out/stderr" &
pid=$!
cleanup() { kill "$pid" 2>/dev/null && sleep 1 && kill -9 "$pid" 2>/dev/null; }
trap cleanup EXIT

window() { wid=$(xdotool search --name '^Ardwen Kestrovan Manager$' 2>/dev/null | head -n 1); [ -n "$wid" ]; }
if ! waitfor 60 window; then
  bad "no window titled \"Ardwen Kestrovan Manager\" within 60 s"
  sed 's/^/     /' "$out/stderr" | tail -n 20
  exit 1
fi
ok "window \"$(xdotool getwindowname "$wid")\""

geometry=$(xwininfo -id "$wid")
width=$(sed -n 's/^ *Width: //p' <<<"$geometry")
height=$(sed -n 's/^ *Height: //p' <<<"$geometry")
[ "$width" = 1240 ] && [ "$height" = 820 ] && ok "size 1240x820" || bad "size ${width}x${height}, want 1240x820"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q 'minimum size: 980 by 680' <<<"$hints" && ok "minimum size 980x680" ||
  { bad "minimum size hint missing:"; sed 's/^/     /' <<<"$hints"; }

logged() { grep -q "\"msg\":\"$1\"" "$log" 2>/dev/null; }
waitfor 30 logged app_start && ok "app_start logged" || bad "no app_start in desktop.log"
waitfor 30 grep -q 'page ready' "$out/stdout" && ok "page loaded its bridge" ||
  bad "the page never reported ready"

# A round trip through the bridge: the page asks for the version when it
# starts, and the shell sees the promise settled in the page.
has_page=0
grep -q 'bridge.js' "$frontend/index.html" && has_page=1
if [ "$has_page" = 1 ]; then
  settled() { grep -Eq 'call [0-9]+ Version: true' "$out/stdout"; }
  waitfor 30 settled && ok "Version called by the page and settled there" ||
    bad "no Version round trip"
else
  echo "skip the round trip: the page does not load bridge.js yet"
fi

# The screen: the window's background colour, and the page drawn over it.
colours() {
  import -window "$wid" "$out/window.png" 2>/dev/null &&
    convert "$out/window.png" -format %c histogram:info:- >"$out/histogram.txt" 2>/dev/null &&
    n=$(wc -l <"$out/histogram.txt") &&
    grep -qi '#081220' "$out/histogram.txt" &&
    { [ "$has_page" = 0 ] || [ "$n" -gt 20 ]; }
}
if waitfor 30 colours; then
  ok "screenshot $out/window.png: background #081220 and $n colours"
else
  bad "screenshot $out/window.png: ${n:-no} colours, background #081220 $(grep -qi '#081220' "$out/histogram.txt" 2>/dev/null && echo present || echo missing)"
fi

# Close it as a window manager would: WM_DELETE_WINDOW.
python3 "$here/close_window.py" "$wid" || bad "could not ask the window to close"
ended() { ! kill -0 "$pid" 2>/dev/null; }
end=$((SECONDS + 30))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  bad "still running 30 s after the window was closed"
else
  wait "$pid"
  status=$?
  [ "$status" = 0 ] && ok "exit 0 after closing" || bad "exit $status after closing"
fi
logged app_stop && ok "app_stop logged" || bad "no app_stop in desktop.log"
# The toolkit reports a style sheet it cannot read (a number written with
# the locale's decimal comma) as a theme parsing error.
if grep -E 'kestrovan-shell-(WARNING|CRITICAL)|Theme parsing error|AddressSanitizer|runtime error' "$out/stderr"; then
  bad "warnings or errors on stderr (above)"
fi
[ "$fail" = 0 ] || { echo "stderr:"; tail -n 30 "$out/stderr" | sed 's/^/     /'; }
exit "$fail"
