#!/bin/sh
# Runs the whole suite twice, the normal build and then the sanitizer build,
# and ends with a short fuzz run of the OSC reader.
# Tests get a fresh HOME, a private Xvfb display and stub message-box tools
# first on PATH, so nothing can block on a dialog or touch the real user.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}

"$ROOT/scripts/build.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sandhaven-test.XXXXXX")
XVFB_PID=
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
# A signal ends the run as a failure: the shell would otherwise carry on
# with the next suite after the handler and could still exit 0.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A display number nobody else uses on this machine.
DISPLAY_NUMBER=$(( 90 + $$ % 400 ))
while [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ]; do DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1)); done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUMBER"
i=0
while [ ! -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

export PATH="$ROOT/tests/stubs/bin:$PATH"
export SANDHAVEN_STUB_LOG="$WORK/message-boxes.log"
export SANDHAVEN_SOURCE_DIR="$ROOT"
# Every test process makes its own HOME below the suite's, so that
# programs running side by side never share a log or preference folder.
export SANDHAVEN_HOME_PER_TEST=1

run_suite() {
  tree=$1
  HOME="$WORK/home-$tree"
  rm -rf "$HOME"; mkdir -p "$HOME"
  export HOME
  echo "=== suite: $tree ==="
  ctest --test-dir "$ROOT/$tree" -j "$JOBS" --output-on-failure --timeout 600
}

run_suite build
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan

# A short, bounded run of the OSC reader's fuzz target over the fixture
# packets. New inputs go to a scratch corpus; a crashing input is kept in
# build-fuzz.
echo "=== fuzz: OSC reader ==="
mkdir -p "$WORK/osc-corpus"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$ROOT/build-fuzz/tests/fuzz/sandhaven_fuzz_osc_reader" -runs=200000 -max_total_time=60 \
  -artifact_prefix="$ROOT/build-fuzz/" "$WORK/osc-corpus" "$ROOT/tests/fixtures/osc"
