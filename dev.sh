#!/usr/bin/env bash
# Set up (Debian packages), build, and run the emulator or its tests.
#   ./dev.sh run [ARGS...]   install what is missing, build the program and the
#                            test sets, start korvath with ARGS (none: Orvane on
#                            the built test set testroms/krv.zip)
#   ./dev.sh test            install what is missing, build everything, run every test
#   ./dev.sh build           install what is missing, build everything
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake ninja-build g++ pkg-config python3
  zlib1g-dev libzip-dev libsdl2-dev libpng-dev
  libfreetype-dev fonts-inter
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  binutils-m68k-linux-gnu z80asm
)

setup() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

jobs=$(nproc 2>/dev/null || echo 2)

build() { # build DIR "TARGET..." [cmake options...]
  local dir=$1 targets=$2; shift 2
  # KRV_TESTDATA_DIR names another folder of the conformance data.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    ${KRV_TESTDATA_DIR:+-DKRV_TESTDATA_DIR="$KRV_TESTDATA_DIR"} "$@" >/dev/null
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$dir" -j "$jobs" --target $targets
}

cmd=${1:-run}
[ $# -gt 0 ] && shift
case "$cmd" in
  build)
    setup; build build all ;;
  run)
    # What the program needs: itself and the test sets it starts on; `test` builds the rest.
    setup; build build "korvath krv_testroms"
    # Without arguments the program starts Orvane on our own test set, whatever
    # version settings.ini remembers (--rom gives the set to the version that runs).
    if [ $# -eq 0 ] && [ -f build/testroms/krv.zip ]; then
      set -- --version krv_orvane --rom build/testroms/krv.zip
    fi
    exec build/korvath "$@" ;;
  test)
    setup; build build all
    ctest --test-dir build --output-on-failure -j "$jobs"
    # The loaders and parsers of outside data again, under the sanitizers.
    build build-asan sanitize_tests -DKRV_SANITIZE=ON
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L sanitize ;;
  *)
    echo "usage: $0 run [ARGS...] | test | build" >&2; exit 2 ;;
esac
