#!/usr/bin/env bash
# `./dev.sh run` builds the program and its test sets (not the tests), starts
# Orvane on the built test set when it is given no arguments (whatever version
# settings.ini remembers), and passes arguments on unchanged. A copy of the
# script runs beside stand-ins for the package check, CMake and the program,
# which prints the arguments it was started with.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/build/testroms"
cp "$1" "$work/tree/dev.sh"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
# The stand-in for CMake notes the targets of each build.
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = --target ] && { shift; echo "$*" >>"%s"; }; shift; done\nexit 0\n' \
  "$work/targets" >"$work/bin/cmake"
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
# run builds the program and the test sets it starts on, not the tests.
want_targets="korvath krv_testroms"
if [ "$(cat "$work/targets")" != "$want_targets" ]; then
  echo "dev.sh run built '$(cat "$work/targets")', not '$want_targets'"
  failed=1
fi
check "[--help]" --help
check "[--rom][my sets/krvts.zip][--portable]" --rom "my sets/krvts.zip" --portable
rm "$work/tree/build/testroms/krv.zip"
check "" # no test set built: nothing is added
exit $failed
