#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
# host (ctest), page modules (node), screens (chromium), end to end (Xvfb).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh test || exit 1
cmake -S . -B build -DTL2_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build build -j"$(nproc)" || exit 1

# One virtual display for everything that opens a window.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null' EXIT
  export DISPLAY=:97
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
mkdir -p test-artifacts

status=0
run_node_tests() {  # folder, extra flags
  local dir=$1; shift
  local files
  files=$(find "$dir" -name '*.test.js' 2>/dev/null | sort)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  node --test "$@" $files || status=1
}

echo "== host tests (ctest)"
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

echo "== page modules (node)"
run_node_tests tests/ui/unit

echo "== screens (chromium)"
run_node_tests tests/ui/screens --test-concurrency=1

echo "== end to end (real program, simulated wrench)"
run_node_tests tests/e2e --test-concurrency=1

exit $status
