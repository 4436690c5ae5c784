#!/usr/bin/env bash
# `./dev.sh run` starts Orvane on the built test set when it is given no
# arguments (whatever version settings.ini remembers), and passes arguments on
# unchanged. A copy of the script runs
# beside stand-ins for the package check, CMake and the program, which
# prints the arguments it was started with.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/build/testroms"
cp "$1" "$work/tree/dev.sh"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]" "$a"; done\necho\n' >"$work/tree/build/korvath"
chmod +x "$work/bin/dpkg-query" "$work/bin/cmake" "$work/tree/build/korvath"
: >"$work/tree/build/testroms/krv.zip"

failed=0
check() { # check WANT ARGS...
  local want=$1 got
  shift
  got=$(PATH="$work/bin:$PATH" bash "$work/tree/dev.sh" run "$@")
  if [ "$got" != "$want" ]; then
    echo "dev.sh run $*: started the program with '$got', not '$want'"
    failed=1
  fi
}
check "[--version][krv_orvane][--rom][build/testroms/krv.zip]"
check "[--help]" --help
check "[--rom][my sets/krvts.zip][--portable]" --rom "my sets/krvts.zip" --portable
rm "$work/tree/build/testroms/krv.zip"
check "" # no test set built: nothing is added
exit $failed
