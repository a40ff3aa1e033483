#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
# host (ctest, and its unit tests again under sanitizers), page modules (node),
# screens (chromium), end to end (Xvfb), the Debian package (as root: installed
# with apt-get, started, and removed again).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test || exit 1
cmake -S . -B build -DTL2_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build build -j"$(nproc)" || exit 1
# The host unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# unoptimised (it compiles in a third of the time and the tests are small).
cmake -S . -B build-asan -DTL2_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null || exit 1
cmake --build build-asan -j"$(nproc)" --target unit_tests || exit 1
# The Debian package of the build. A failure here is reported by the
# packaging tests, which then find no package.
rm -f build/torquelink2_*.deb
(cd build && cpack) || echo "cpack failed: no package to test"

# What the run started is stopped at its end, whatever happens.
cleanups=()
trap 'for c in "${cleanups[@]}"; do eval "$c"; done' EXIT

# One virtual display for everything that opens a window.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  cleanups+=("kill $xvfb_pid 2>/dev/null")
  export DISPLAY=:97
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
mkdir -p test-artifacts
log=$(mktemp)

# A private PostgreSQL server for the central database's tests; its port and
# folders go to the tests through the environment (TL2_PG_*).
pg_dir=$(tests/central/pg-private.sh start) || exit 1
cleanups+=("tests/central/pg-private.sh stop $pg_dir")
set -a
. "$pg_dir/env"
set +a

passed=0
failed=0
count() {  # adds the runners' own summaries in the log (one per node run) to the totals
  local p f
  p=$(awk '/^# pass [0-9]+/ { n += $3 } END { print n + 0 }' "$log")
  f=$(awk '/^# fail [0-9]+/ { n += $3 } END { print n + 0 }' "$log")
  passed=$((passed + p)); failed=$((failed + f))
}
run_ctest() {  # one ctest run in the given build directory, with the given options
  local dir=$1 ok total; shift
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@") 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  read -r ok total < <(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p' "$log" | awk '{print $2-$1, $2}')
  passed=$((passed + ${ok:-0})); failed=$((failed + ${total:-0} - ${ok:-0}))
}
run_node() {  # one node --test run over the given files
  node --test "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  count
}

status=0
echo "== host tests (ctest)"
run_ctest build
echo "== host unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (ctest)"
run_ctest build-asan -L unit

echo "== page graph (calls between the page's objects go one way; docs/page-graph.md current)"
if node tools/page-graph --check; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

echo "== page modules and the contract's stand-ins (node)"
# (tests/contract/host-replies.test.js runs in ctest, as ContractReplies.)
mapfile -t unit < <(find tests/ui/unit tests/contract -name '*.test.js' ! -name host-replies.test.js | sort)
[ ${#unit[@]} -eq 0 ] || run_node "${unit[@]}"

# Screens: headless Chromium, each file with its own port, browser and
# temporary folder, so two run side by side.
echo "== screens (chromium)"
mapfile -t screens < <(find tests/ui/screens -name '*.test.js' | sort)
run_node --test-concurrency=2 "${screens[@]}"

# End to end: the files wait in real time (one of them minutes on purpose), so
# they run side by side, each lane on a display and a database server of its own.
echo "== end to end (real program, simulated wrench; in lanes, each with its own display)"
mapfile -t e2e < <(find tests/e2e -name '*.test.js' | sort)
scripts/e2e-lanes.sh --lanes 3 "${e2e[@]}" 2>&1 | tee "$log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
count

echo "== Debian package (contents, lintian, install, installed program, udev rule)"
run_node tests/packaging/package.test.js

rm -f "$log"
echo
echo "total: $passed passed, $failed failed"
exit $status
