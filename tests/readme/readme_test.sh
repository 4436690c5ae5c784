#!/usr/bin/env bash
# The README names every test that reads the conformance data where it says
# what skips without it, and shows each YM2151 tool as the tool itself says
# it is started, with the register script's commands.
#   readme_test.sh SOURCE_DIR TOOL...
set -euo pipefail
src=$1
shift
# One line, runs of spaces as one: a name or command may be wrapped anywhere.
text=$(tr -s ' \n' '  ' <"$src/README.md")
failed=0
fail() {
  echo "README.md: $*"
  failed=1
}

# The tests given the data folder: these, and every target or test whose CMake
# line hands it KRV_TESTDATA_DIR.
data_tests="m68k_conformance z80_conformance z80_zexdoc z80_zexall opm_measured_tests opm_die_tests opm_tests"
for name in $(grep -rhoE --include=CMakeLists.txt --exclude-dir='build*' \
  '(target_compile_definitions\(|add_test\(NAME )[A-Za-z0-9_]+[^)]*KRV_TESTDATA_DIR' "$src" |
  sed -E 's/^(target_compile_definitions\(|add_test\(NAME )([A-Za-z0-9_]+).*/\2/'); do
  case " $data_tests " in
  *" $name "*) ;;
  *) echo "$name reads the conformance data but is not among the tests this script checks"; failed=1 ;;
  esac
done
skips=$(grep -oE 'Without the data, [^.]* skip with a message' <<<"$text" || true)
[ -n "$skips" ] || fail "no sentence on what skips without the conformance data"
for name in $data_tests; do
  grep -qF "\`$name\`" <<<"$skips" || fail "\`$name\` is missing from the tests that skip without the data"
done

for tool in "$@"; do
  usage=$("$tool" 2>&1 </dev/null | sed -n 's/^usage: //p' | head -n 1 || true)
  [ -n "$usage" ] || { echo "$tool prints no usage line"; failed=1; continue; }
  shown="build/tools/$(basename "$(dirname "$tool")")/$usage"
  grep -qF "\`$shown\`" <<<"$text" || fail "no \`$shown\` among the developer tools"
done
for command in '`w REG VALUE`' '`t CLOCKS`' '`#` starts a comment'; do
  grep -qF "$command" <<<"$text" || fail "the register script's $command is not described"
done
exit $failed
