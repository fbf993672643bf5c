# Checks the command line's end-to-end scripts share; sourced. Each prints
# "ok   NAME" or "FAIL NAME: why" and sets fail=1 on failure.
fail=0
check() {  # check NAME WANT_STATUS GOT_STATUS
  if [ "$2" != "$3" ]; then echo "FAIL $1: exit $3, want $2"; fail=1; else echo "ok   $1"; fi
}
contains() {  # contains NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then
    echo "ok   $1"
  else
    echo "FAIL $1: $2 lacks: $3"
    sed 's/^/     /' "$2" | head -20
    fail=1
  fi
}
